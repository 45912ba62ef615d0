#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace probe {

// The text without its trailing carriage returns and line feeds, in any number and mix.
// Breaks inside the text stay.
template <class Char>
constexpr std::basic_string_view<Char> trimLineEnds(std::basic_string_view<Char> s) noexcept {
  while (!s.empty() && (s.back() == Char('\r') || s.back() == Char('\n'))) s.remove_suffix(1);
  return s;
}

// UTF-16 to UTF-8, each unpaired surrogate becoming U+FFFD. Stops before the first character
// that does not fit in `out`; returns the bytes written.
std::size_t utf16ToUtf8(std::u16string_view in, std::span<char> out) noexcept;

// The cause shown where the system has no message for a code: "winapi error #" and the code
// read as a signed 32-bit number. `out` must hold 26 bytes.
std::size_t winapiErrorText(std::uint32_t code, std::span<char> out) noexcept;

// What a console shows for bytes that arrived from the network: they are decoded as UTF-8,
// each byte that does not begin a well-formed sequence becoming one U+FFFD. Replies come from
// anyone, so control characters are made visible instead of reaching the terminal: C0 controls
// other than TAB, LF and CR become their Control Pictures (U+2400 + code), DEL becomes U+2421
// and C1 controls become U+FFFD.
//
// Each input byte yields at most three output bytes or one UTF-16 unit, so `out` must be at
// least 3 * in.size() and in.size() long respectively. Both return the units written.
std::size_t consoleUtf8(std::string_view in, std::span<char> out) noexcept;
std::size_t consoleUtf16(std::string_view in, std::span<char16_t> out) noexcept;

}  // namespace probe
