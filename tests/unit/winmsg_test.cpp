/*
 * Tests winapiCause, which turns a Windows error code into the cause of an error line. It asks a
 * lookup for US English (0x409), then for language 0, trims trailing line breaks and converts to
 * UTF-8, falling back to "winapi error #N" when neither gives text. The fixture supplies its own
 * lookup, which records every language asked in asked and serves texts from messages keyed by
 * (code, language). Both are static so the plain function pointer can reach them, and SetUp clears
 * them before each test.
 */
#include "core/winmsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace probe {
namespace {

// A message table standing in for the system's, recording which languages were asked.
class WinapiCauseTest : public testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    asked.clear();
  }

  // Returns how many UTF-16 units were copied into buf, or 0 when the map has no entry. Entries
  // must fit kMessageCapacity; the longest test entry is exactly that size.
  static std::size_t lookup(std::uint32_t code, std::uint32_t language,
                            std::span<char16_t, kMessageCapacity> buf) noexcept {
    asked.push_back(language);
    const auto found = messages.find({code, language});
    if (found == messages.end()) return 0;
    return static_cast<std::size_t>(
        std::copy(found->second.begin(), found->second.end(), buf.data()) - buf.data());
  }

  static std::string cause(std::uint32_t code) {
    // Three UTF-8 bytes per UTF-16 unit covers a full buffer of three-byte characters, as the last
    // test uses.
    std::array<char, 3 * kMessageCapacity> out;
    return std::string(winapiCause(code, lookup, out));
  }

  static inline std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> messages;
  static inline std::vector<std::uint32_t> asked;
};

TEST_F(WinapiCauseTest, PrefersUsEnglishAndAsksNoFurther) {
  messages[{5, 0x409}] = u"Access is denied.\r\n";
  messages[{5, 0}] = u"Zugriff verweigert\r\n";
  EXPECT_EQ(cause(5), "Access is denied.");
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0x409}));
}

TEST_F(WinapiCauseTest, FallsBackToTheSystemsLanguage) {
  messages[{5, 0}] = u"Zugriff verweigert\r\n";
  EXPECT_EQ(cause(5), "Zugriff verweigert");
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0x409, 0}));
}

// Wine has no texts for Winsock codes, so its lines end in these.
TEST_F(WinapiCauseTest, WithoutAnyTextShowsTheCodeAsSigned32Bit) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {10040, "winapi error #10040"},
      {10048, "winapi error #10048"},
      {0xFFFFFFFF, "winapi error #-1"},
      {0x80004005, "winapi error #-2147467259"},
  };
  for (const auto& [code, want] : cases) {
    // SetUp runs only once for the whole loop, so asked is cleared here for each code.
    asked.clear();
    EXPECT_EQ(cause(code), want);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{0x409, 0})) << code;
  }
}

TEST_F(WinapiCauseTest, CodeZeroIsNeverLookedUp) {
  messages[{0, 0x409}] = u"The operation completed successfully.\r\n";
  // A US English text exists for code 0, yet kNoCodeCause is returned and the lookup is never
  // called.
  EXPECT_EQ(cause(0), kNoCodeCause);
  EXPECT_TRUE(asked.empty());
}

TEST_F(WinapiCauseTest, TrimsOnlyTrailingLineBreaks) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"One.\r\n", "One."},
      {u"Two.\n\r\r\n\n", "Two."},
      {u"First.\r\nSecond.\r\n", "First.\r\nSecond."},
      {u"  Spaced. \t", "  Spaced. \t"},
  };
  for (const auto& [message, want] : cases) {
    messages[{7, 0x409}] = message;
    EXPECT_EQ(cause(7), want);
  }
}

// Only line breaks is no text: the next lookup, then the number, must say something.
TEST_F(WinapiCauseTest, AMessageOfOnlyLineBreaksCountsAsNone) {
  messages[{9, 0x409}] = u"\r\n";
  messages[{9, 0}] = u"Neuf.\r\n";
  // The US English text is only "\r\n", which trims to nothing, so the language-0 text is used;
  // once that is only "\n", the number is shown.
  EXPECT_EQ(cause(9), "Neuf.");

  messages[{9, 0}] = u"\n";
  EXPECT_EQ(cause(9), "winapi error #9");
}

TEST_F(WinapiCauseTest, ConvertsToUtf8ReplacingLoneSurrogates) {
  messages[{3, 0x409}] =
      u"x\xD83D"
      u"y\xDE00\U0001F600\r\n";
  // Expected: x, U+FFFD, y, U+FFFD, U+1F600, with the final CRLF trimmed.
  EXPECT_EQ(cause(3), "x\xef\xbf\xbdy\xef\xbf\xbd\xf0\x9f\x98\x80");
}

// A full buffer of three-byte characters is the longest cause and must arrive whole.
TEST_F(WinapiCauseTest, TheLongestMessageFitsWhole) {
  messages[{4, 0x409}] = std::u16string(kMessageCapacity, u'\u20ac');
  std::string want;
  for (std::size_t i = 0; i < kMessageCapacity; ++i) want += "\xe2\x82\xac";
  EXPECT_EQ(cause(4), want);
}

}  // namespace
}  // namespace probe
