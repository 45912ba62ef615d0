#include "out.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "core/error.h"
#include "core/text.h"
#include "runtime.h"

namespace probe::out {

void printLine(std::string_view text) noexcept {
  // The longest text is an error line; a reply is at most 256 bytes.
  text = text.substr(0, Error::kCapacity);

  if (posix::runtime().console) {
    std::array<char, 3 * Error::kCapacity + 1> shown;
    std::size_t n = consoleUtf8(text, shown);
    shown[n++] = '\n';
    std::ignore = write(STDOUT_FILENO, shown.data(), n);
    return;
  }
  std::array<char, Error::kCapacity + 1> line;
  std::size_t n =
      static_cast<std::size_t>(std::copy(text.begin(), text.end(), line.data()) - line.data());
  line[n++] = '\n';
  std::ignore = write(STDOUT_FILENO, line.data(), n);
}

}  // namespace probe::out
