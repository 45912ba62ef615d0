#include "out.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "core/text.h"
#include "runtime.h"

namespace probe::out {
namespace {

// A terminal shows what the bytes mean, never obeys them.
[[gnu::noinline, gnu::cold]] void printShown(std::string_view text) noexcept {
  std::array<char, 3 * kErrorLineCapacity + 1> shown;
  std::size_t n = consoleUtf8(text, shown);
  shown[n++] = '\n';
  std::ignore = write(STDOUT_FILENO, shown.data(), n);
}

// The C library's memcpy. Knowing the count is bounded, GCC would copy with an inline
// rep movs instead, which takes twice the instructions for a line of a few dozen bytes.
void copyBytes(char* to, const char* from, std::size_t n) noexcept {
  asm("" : "+r"(n));  // hides the bound, and nothing else
  std::memcpy(to, from, n);
}

}  // namespace

void printLine(std::string_view text) noexcept {
  // The longest text is an error line; a reply is at most 256 bytes. Not substr: its range
  // check would link in the C++ runtime's throwing helpers.
  const std::size_t n = std::min(text.size(), kErrorLineCapacity);
  if (posix::runtime().console) return printShown({text.data(), n});

  std::array<char, kErrorLineCapacity + 1> line;
  copyBytes(line.data(), text.data(), n);
  line[n] = '\n';
  std::ignore = write(STDOUT_FILENO, line.data(), n + 1);
}

std::string_view errorText(const Error& err, std::span<char, kErrorLineCapacity> buf) noexcept {
  std::array<char, 256> cause;
  return errorLine(err, err.fromCall() ? posix::errorCause(err.code(), cause) : "", buf);
}

void printLine(Error err) noexcept {
  std::array<char, kErrorLineCapacity> buf;
  printLine(errorText(err, buf));
}

}  // namespace probe::out
