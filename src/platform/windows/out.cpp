#include "out.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/text.h"
#include "core/winmsg.h"
#include "runtime.h"

namespace probe::out {

void printLine(std::string_view text) noexcept {
  // The longest text is an error line; a reply is at most 256 bytes. Not substr: its range
  // check would link in the C++ runtime's throwing helpers.
  text = {text.data(), std::min(text.size(), kErrorLineCapacity)};
  const windows::Runtime& rt = windows::runtime();
  DWORD written = 0;

  // A console takes UTF-16; its code page must not decide how the bytes are shown. Virtual
  // terminal processing stays off, so nothing in a line is obeyed as a control.
  if (rt.console) {
    std::array<char16_t, kErrorLineCapacity + 1> shown;
    std::size_t n = consoleUtf16(text, shown);
    shown[n++] = u'\n';
    std::ignore = WriteConsoleW(rt.out, shown.data(), static_cast<DWORD>(n), &written, nullptr);
    return;
  }
  std::array<char, kErrorLineCapacity + 1> line;
  std::size_t n =
      static_cast<std::size_t>(std::copy(text.begin(), text.end(), line.data()) - line.data());
  line[n++] = '\n';
  std::ignore = WriteFile(rt.out, line.data(), static_cast<DWORD>(n), &written, nullptr);
}

std::string_view errorText(const Error& err, std::span<char, kErrorLineCapacity> buf) noexcept {
  std::array<char, 3 * kMessageCapacity> cause;
  const std::string_view text =
      err.fromCall() ? windows::errorCause(static_cast<std::uint32_t>(err.code()), cause) : "";
  return errorLine(err, text, buf);
}

void printLine(Error err) noexcept {
  std::array<char, kErrorLineCapacity> buf;
  printLine(errorText(err, buf));
}

}  // namespace probe::out
