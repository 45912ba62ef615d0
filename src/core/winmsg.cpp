#include "winmsg.h"

#include <algorithm>
#include <array>

#include "error.h"
#include "text.h"

namespace probe {

std::string_view winapiCause(std::uint32_t code, MessageLookup lookup,
                             std::span<char> out) noexcept {
  if (code == 0) return kNoCodeCause;

  // US English first: error lines read the same on every system that has it.
  constexpr std::uint32_t kLanguages[] = {0x409, 0};
  std::array<char16_t, kMessageCapacity> message;
  for (const std::uint32_t language : kLanguages) {
    const std::size_t n = std::min(lookup(code, language, message), message.size());
    // A message of nothing but line breaks would leave the line ending in ": ".
    const std::u16string_view text = trimLineEnds(std::u16string_view(message.data(), n));
    if (!text.empty()) return {out.data(), utf16ToUtf8(text, out)};
  }
  return {out.data(), winapiErrorText(code, out)};
}

}  // namespace probe
