/*
 * Tests the text helpers between system output and the console. trimLineEnds drops trailing CR and
 * LF, utf16ToUtf8 converts into a fixed buffer and replaces unpaired surrogates with U+FFFD, and
 * winapiErrorText prints a code as a signed 32-bit number. consoleUtf8 and consoleUtf16 make
 * arbitrary received bytes safe to show. console8 and console16 size their output from the input
 * length, and the last test shows those sizes hold for the worst inputs.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace probe {
namespace {

using namespace std::string_literals;

TEST(TrimLineEndsTest, RemovesOnlyTrailingBreaksInAnyMix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Access is denied.\r\n", "Access is denied."},
      {"text\n\r\n\r\r\n", "text"},
      {"a\r\nb\r\n", "a\r\nb"},  // breaks inside stay
      {"\r\n", ""},
      {"", ""},
      {" spaced \t", " spaced \t"},  // nothing else is trimmed
  };
  for (const auto& [in, want] : cases) {
    // The same function also takes a UTF-16 view, as the check after the loop shows.
    EXPECT_EQ(trimLineEnds(std::string_view(in)), want) << in;
  }
  EXPECT_EQ(trimLineEnds(std::u16string_view(u"Done.\r\n\n")), u"Done.");
}

TEST(Utf16ToUtf8Test, ConvertsAndReplacesUnpairedSurrogates) {
  // Each unpaired surrogate becomes one U+FFFD (EF BF BD). In the second-last case the first D83D
  // is followed by another high surrogate, so it is replaced, while the second D83D pairs with
  // DE00 to give U+1F600.
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"Plain", "Plain"},
      {u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"a\xD83D", "a\xef\xbf\xbd"},  // lone high at the end
      {u"\xD83D"
       u"b",
       "\xef\xbf\xbd"
       "b"},  // lone high before a non-surrogate
      {u"\xDE00"
       u"c",
       "\xef\xbf\xbd"
       "c"},                                          // lone low
      {u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},  // low then high: no pair
      {u"\xD83D\xD83D\xDE00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {u"", ""},
  };
  for (const auto& [in, want] : cases) {
    // 64 bytes is more than the longest expected output in the table.
    char out[64];
    const std::size_t n = utf16ToUtf8(in, out);
    EXPECT_EQ(std::string(out, n), want);
  }
}

TEST(Utf16ToUtf8Test, StopsBeforeACharacterThatDoesNotFit) {
  char out[5];
  // The euro sign takes three bytes. "ab" plus the sign fills all 5, but after "abc" only 2
  // remain, so the result is 3 rather than a cut sequence.
  EXPECT_EQ(utf16ToUtf8(u"ab\u20ac", out), 5u);
  EXPECT_EQ(utf16ToUtf8(u"abc\u20ac", out), 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
}

TEST(WinapiErrorTextTest, ReadsTheCodeAsSigned32Bit) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "winapi error #0"},
      {10040, "winapi error #10040"},
      {0x7FFFFFFF, "winapi error #2147483647"},
      {0x80000000, "winapi error #-2147483648"},
      {0x8007000E, "winapi error #-2147024882"},
      {0xFFFFFFFF, "winapi error #-1"},
  };
  for (const auto& [code, want] : cases) {
    // The prefix "winapi error #" is 14 characters and "-2147483648" is 11, so 26 bytes leave one
    // spare.
    char out[26];
    EXPECT_EQ(std::string(out, winapiErrorText(code, out)), want);
  }
}

std::string console8(const std::string& in) {
  // Three bytes per input byte is the most the UTF-8 path can produce: a control becomes a
  // three-byte picture symbol and a bad byte a three-byte U+FFFD.
  std::string out(3 * in.size(), '\0');
  out.resize(consoleUtf8(in, out));
  return out;
}

std::u16string console16(const std::string& in) {
  // One UTF-16 unit per input byte is enough: a replacement or a control picture is one unit made
  // from one byte, and a four-byte sequence gives two units.
  std::u16string out(in.size(), u'\0');
  out.resize(consoleUtf16(in, out));
  return out;
}

const std::string kRepl = "\xef\xbf\xbd";

struct ConsoleCase {
  const char* name;
  std::string in;
  std::string shown;
};

class ConsoleTest : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTest, ShowsWellFormedTextAndReplacesTheRest) {
  EXPECT_EQ(console8(GetParam().in), GetParam().shown);
}

// The UTF-16 path shares the decoding; it must agree with the UTF-8 one on every case.
TEST_P(ConsoleTest, Utf16AgreesWithUtf8) {
  const std::u16string wide = console16(GetParam().in);
  char back[1024];
  // The UTF-16 output is converted back to UTF-8 so it can be compared with the same expected
  // bytes as the UTF-8 path.
  EXPECT_EQ(std::string(back, utf16ToUtf8(wide, back)), GetParam().shown);
}

// Each byte that cannot start or continue a valid sequence becomes its own U+FFFD, so "\xe2\x82A"
// gives two replacements and then the A. Overlongs, surrogates and values above U+10FFFF also give
// one replacement per byte. Tab, LF and CR pass through, other C0 controls and DEL become Control
// Pictures (U+2400 plus the code, U+2421 for DEL), and each C1 control becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleTest,
    testing::Values(ConsoleCase{"Ascii", "hello, world", "hello, world"},
                    ConsoleCase{"TabLfCrStay", "a\tb\nc\r", "a\tb\nc\r"},
                    ConsoleCase{"LoneLatin1", "\xe9", kRepl},
                    ConsoleCase{"CutSequence",
                                "\xe2\x82"
                                "A",
                                kRepl + kRepl + "A"},
                    ConsoleCase{"OverlongNul", "\xc0\x80"s, kRepl + kRepl},
                    ConsoleCase{"FourByte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                    ConsoleCase{"TrailingLeadByte", "ab\xe2", "ab" + kRepl},
                    ConsoleCase{"CutFourByte", "\xf0\x9f\x98", kRepl + kRepl + kRepl},
                    ConsoleCase{"LoneContinuation", "\x80x", kRepl + "x"},
                    ConsoleCase{"NeverLeadBytes", "\xf5\xfe\xff", kRepl + kRepl + kRepl},
                    ConsoleCase{"OverlongThree", "\xe0\x9f\xbf", kRepl + kRepl + kRepl},
                    ConsoleCase{"OverlongFour", "\xf0\x8f\xbf\xbf", kRepl + kRepl + kRepl + kRepl},
                    ConsoleCase{"Surrogate", "\xed\xa0\x80", kRepl + kRepl + kRepl},
                    ConsoleCase{"LastBeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
                    ConsoleCase{"AboveUnicode", "\xf4\x90\x80\x80", kRepl + kRepl + kRepl + kRepl},
                    ConsoleCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
                    ConsoleCase{"TwoByte", "\xc3\xa9\xc2\xa0", "\xc3\xa9\xc2\xa0"},
                    // Controls are shown, never obeyed: a reply must not drive the terminal.
                    ConsoleCase{"EscapeSequence", "\x1b[2J", "\xe2\x90\x9b[2J"},
                    ConsoleCase{"Nul", "a\0b"s,
                                "a\xe2\x90\x80"
                                "b"},
                    ConsoleCase{"Bell", "\x07", "\xe2\x90\x87"},
                    ConsoleCase{"UnitSeparator", "\x1f", "\xe2\x90\x9f"},
                    ConsoleCase{"Delete", "\x7f", "\xe2\x90\xa1"},
                    ConsoleCase{"C1Controls", "\xc2\x80\xc2\x9b\xc2\x9f", kRepl + kRepl + kRepl},
                    ConsoleCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleTest, Utf16UsesSurrogatePairsAboveTheBmp) {
  EXPECT_EQ(console16("\xf0\x9f\x98\x80"), u"\U0001F600");
  EXPECT_EQ(console16("\x1b\xe9"), u"\u241b\ufffd");
}

// The output sizes documented for callers' buffers hold for the worst inputs.
TEST(ConsoleTest, WorstCaseSizesStayWithinTheDocumentedBounds) {
  // 257 controls each become three bytes and so fill the 3× buffer exactly.
  const std::string controls(257, '\x01');
  EXPECT_EQ(console8(controls).size(), 3 * controls.size());

  std::string astral;
  // U+10FFFF is four bytes in and two UTF-16 units out: 256 bytes give 128 units, half the input
  // length.
  for (int i = 0; i < 64; ++i) astral += "\xf4\x8f\xbf\xbf";
  EXPECT_EQ(console16(astral).size(), astral.size() / 2);
  EXPECT_EQ(console8(astral), astral);
}

}  // namespace
}  // namespace probe
