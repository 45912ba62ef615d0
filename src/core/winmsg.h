#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace probe {

// Room for one system message, in UTF-16 units.
inline constexpr std::size_t kMessageCapacity = 300;

// One lookup of the system's message for `code` in `language` (0: the system's own choice):
// writes the text into `buf` and returns the units written, 0 where there is none.
using MessageLookup = std::size_t (*)(std::uint32_t code, std::uint32_t language,
                                      std::span<char16_t, kMessageCapacity> buf) noexcept;

// The cause an error line shows for a Windows error code: the US English message, else the
// message in the language the system picks, each without its trailing line breaks and as
// UTF-8; "winapi error #<code>" where neither has text; kNoCodeCause for code 0, which no
// failed call should leave. `out` must hold 3 * kMessageCapacity bytes.
std::string_view winapiCause(std::uint32_t code, MessageLookup lookup,
                             std::span<char> out) noexcept;

}  // namespace probe
