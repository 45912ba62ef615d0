#include "out.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "core/text.h"
#include "runtime.h"

namespace probe::out {

void printLine(std::string_view text) noexcept {
  // The longest text is an error line; a reply is at most 256 bytes.
  text = text.substr(0, kErrorLineCapacity);

  if (posix::runtime().console) {
    std::array<char, 3 * kErrorLineCapacity + 1> shown;
    std::size_t n = consoleUtf8(text, shown);
    shown[n++] = '\n';
    std::ignore = write(STDOUT_FILENO, shown.data(), n);
    return;
  }
  std::array<char, kErrorLineCapacity + 1> line;
  std::size_t n =
      static_cast<std::size_t>(std::copy(text.begin(), text.end(), line.data()) - line.data());
  line[n++] = '\n';
  std::ignore = write(STDOUT_FILENO, line.data(), n);
}

std::string_view errorText(const Error& err, std::span<char, kErrorLineCapacity> buf) noexcept {
  std::array<char, 256> cause;
  return errorLine(err, err.fromCall() ? posix::errorCause(err.code(), cause) : "", buf);
}

void printLine(const Error& err) noexcept {
  std::array<char, kErrorLineCapacity> buf;
  printLine(errorText(err, buf));
}

}  // namespace probe::out
