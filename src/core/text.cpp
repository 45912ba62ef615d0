/*
 * Converts and cleans text for output. UTF-16 system messages become UTF-8 by pairing surrogates
 * and encoding each code point with putUtf8, stopping before one that does not fit. Network bytes
 * go through forEachShown, which decodes one UTF-8 step at a time, maps controls through
 * shownOnConsole and hands each result to a sink that encodes it as UTF-8 or UTF-16.
 */
#include "text.h"

#include <algorithm>
#include <charconv>

namespace probe {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;
  std::size_t length;
};

// One step of UTF-8 decoding at the start of `in` (not empty). Only well-formed sequences are
// taken: no overlongs, no surrogates, nothing above U+10FFFF.
Decoded decodeUtf8(std::string_view in) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};

  std::size_t length = 0;
  // Tighter second-byte bounds below reject overlongs (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4).
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1 and F5 to FF can never start a well-formed sequence, and a stray continuation byte
    // lands here too.
    return {kReplacement, 1};
  }
  // A sequence cut off by the end of the input counts as one bad lead byte.
  if (in.size() < length) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {kReplacement, 1};
    // E2 82 AC: 0x2, then 0x82, then 0x20AC.
    cp = cp << 6 | (b & 0x3F);
  }
  return {cp, length};
}

constexpr char32_t shownOnConsole(char32_t cp) noexcept {
  if (cp == '\t' || cp == '\n' || cp == '\r') return cp;
  // ESC (0x1B) becomes U+241B.
  if (cp < 0x20) return 0x2400 + cp;
  if (cp == 0x7F) return 0x2421;
  if (cp >= 0x80 && cp <= 0x9F) return kReplacement;
  return cp;
}

std::size_t utf8Length(char32_t cp) noexcept {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

char* putUtf8(char* p, char32_t cp) noexcept {
  const auto put = [&](char32_t v) { *p++ = static_cast<char>(v); };
  switch (utf8Length(cp)) {
    case 1:
      put(cp);
      break;
    case 2:
      // U+00E9 gives C3 A9.
      put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
      break;
    case 3:
      put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
      break;
    default:
      put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F)), put(0x80 | (cp >> 6 & 0x3F));
      put(0x80 | (cp & 0x3F));
      break;
  }
  return p;
}

template <class Put>
void forEachShown(std::string_view in, Put put) noexcept {
  while (!in.empty()) {
    const Decoded d = decodeUtf8(in);
    put(shownOnConsole(d.cp));
    // A bad byte advances by one, so decoding resyncs at the next byte.
    in.remove_prefix(d.length);
  }
}

}  // namespace

std::size_t utf16ToUtf8(std::u16string_view in, std::span<char> out) noexcept {
  char* p = out.data();
  char* const last = out.data() + out.size();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = U+1F600; ++i consumes the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10 | (in[++i] - 0xDC00));
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    // A character that would not fit entirely is dropped with everything after it, so no partial
    // sequence is written.
    if (static_cast<std::size_t>(last - p) < utf8Length(cp)) break;
    p = putUtf8(p, cp);
  }
  return static_cast<std::size_t>(p - out.data());
}

std::size_t winapiErrorText(std::uint32_t code, std::span<char> out) noexcept {
  constexpr std::string_view prefix = "winapi error #";
  char* p = std::copy(prefix.begin(), prefix.end(), out.data());
  // Read as signed, 0xFFFFFFFF prints as -1.
  p = std::to_chars(p, out.data() + out.size(), static_cast<std::int32_t>(code)).ptr;
  return static_cast<std::size_t>(p - out.data());
}

std::size_t consoleUtf8(std::string_view in, std::span<char> out) noexcept {
  char* p = out.data();
  forEachShown(in, [&](char32_t cp) { p = putUtf8(p, cp); });
  return static_cast<std::size_t>(p - out.data());
}

std::size_t consoleUtf16(std::string_view in, std::span<char16_t> out) noexcept {
  char16_t* p = out.data();
  forEachShown(in, [&](char32_t cp) {
    if (cp < 0x10000) {
      *p++ = static_cast<char16_t>(cp);
    } else {
      *p++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *p++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  });
  return static_cast<std::size_t>(p - out.data());
}

}  // namespace probe
