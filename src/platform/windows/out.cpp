#include "out.h"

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
  const windows::Runtime& rt = windows::runtime();
  DWORD written = 0;

  // A console takes UTF-16; its code page must not decide how the bytes are shown. Virtual
  // terminal processing stays off, so nothing in a line is obeyed as a control.
  if (rt.console) {
    std::array<char16_t, Error::kCapacity + 1> shown;
    std::size_t n = consoleUtf16(text, shown);
    shown[n++] = u'\n';
    std::ignore = WriteConsoleW(rt.out, shown.data(), static_cast<DWORD>(n), &written, nullptr);
    return;
  }
  std::array<char, Error::kCapacity + 1> line;
  std::size_t n =
      static_cast<std::size_t>(std::copy(text.begin(), text.end(), line.data()) - line.data());
  line[n++] = '\n';
  std::ignore = WriteFile(rt.out, line.data(), static_cast<DWORD>(n), &written, nullptr);
}

}  // namespace probe::out
