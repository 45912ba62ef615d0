// The system's message table as error lines show it: the real FormatMessageW, under Wine.
//
// Wine's table has a US English text for every code it knows and translations of it, so the
// order of the lookups shows only when the system's own language is another: these tests run
// with Wine's user language set to Russian (LC_ALL=ru_RU.UTF-8 in the environment Wine starts
// in). That a lookup with no US English text falls back to the system's language cannot be
// met for real here; a stand-in that refuses the US English request shows the rest of the
// road with the real table. Wine has no texts for Winsock codes (100xx), where Windows has.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/winmsg.h"
#include "import_hook.h"
#include "runtime.h"

namespace probe {
namespace {

using test::ImportHook;

constexpr DWORD kFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kUsEnglish = 0x409;

// The cause an error line shows for a code.
std::string causeOf(std::uint32_t code) {
  char buf[3 * kMessageCapacity];
  return std::string(windows::errorCause(code, buf));
}

// What the table itself says, asked directly.
std::u16string tableText(DWORD code, DWORD language) {
  wchar_t buf[kMessageCapacity];
  const DWORD n = FormatMessageW(kFlags, nullptr, code, language, buf, kMessageCapacity, nullptr);
  return std::u16string(buf, buf + n);
}

class SystemMessage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tableText(5, kUsEnglish), u"Access denied.\r\n");
    ASSERT_EQ(tableText(5, 0), u"Доступ запрещён.\r\n")
        << "the system's own language must be Russian for these tests: start Wine with "
           "LC_ALL=ru_RU.UTF-8";
  }
};

// Each lookup the code under test makes, as it made it.
struct Lookup {
  DWORD flags;
  bool source;
  DWORD id;
  DWORD language;
  DWORD size;
  bool arguments;
  bool operator==(const Lookup&) const = default;
};
void PrintTo(const Lookup& l, std::ostream* os) {
  *os << "{flags 0x" << std::hex << l.flags << std::dec << (l.source ? ", a source" : "") << ", id "
      << l.id << ", language 0x" << std::hex << l.language << std::dec << ", size " << l.size
      << (l.arguments ? ", arguments" : "") << "}";
}

std::vector<Lookup> g_lookups;
ImportHook* g_hook = nullptr;
enum class Answer { kReal, kNoUsEnglish, kFullRoom } g_answer = Answer::kReal;

DWORD WINAPI lookup(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buf, DWORD size,
                    va_list* arguments) {
  g_lookups.push_back({flags, source != nullptr, id, language, size, arguments != nullptr});
  if (g_answer == Answer::kNoUsEnglish && language == kUsEnglish) {
    // What Windows answers where the table has no text in that language.
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  if (g_answer == Answer::kFullRoom) {
    // The longest message the room can take: all of it but the terminating zero. Capped at
    // the room promised, so that a lookup offering more cannot overrun this test's memory.
    const DWORD room = static_cast<DWORD>(kMessageCapacity);
    const DWORD n = (size < room ? size : room) - 1;
    for (DWORD i = 0; i < n; ++i) buf[i] = L'Ж';
    buf[n] = L'\0';
    return n;
  }
  return g_hook->original<decltype(&FormatMessageW)>()(flags, source, id, language, buf, size,
                                                       arguments);
}

class SystemMessageLookups : public SystemMessage {
 protected:
  void SetUp() override {
    g_hook = &hook_;
    g_answer = Answer::kReal;
    ASSERT_TRUE(hook_.installed()) << "the tests do not import FormatMessageW from kernel32";
    ASSERT_NO_FATAL_FAILURE(SystemMessage::SetUp());
    g_lookups.clear();
  }
  void TearDown() override { g_hook = nullptr; }

  ImportHook hook_{"kernel32.dll", "FormatMessageW", reinterpret_cast<void*>(&lookup)};
};

// Asking the system's choice first would answer in Russian here; not asking the table at all,
// dropping a flag that matters or offering too little room would leave the number.
TEST_F(SystemMessage, IsTheUsEnglishTextWithoutItsLineBreak) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {2, "File not found."},          {5, "Access denied."},          {87, "Invalid parameter."},
      {193, "Bad EXE format for %1."},  // inserts are left as they are, never filled
      {10040, "winapi error #10040"},  {10048, "winapi error #10048"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(causeOf(code), want) << "code " << code;
}

TEST_F(SystemMessageLookups, AskTheTableInUsEnglishThenInTheSystemsLanguage) {
  EXPECT_EQ(causeOf(5), "Access denied.");
  EXPECT_EQ(g_lookups, (std::vector<Lookup>{{kFlags, false, 5, kUsEnglish, 300, false}}));

  g_lookups.clear();
  EXPECT_EQ(causeOf(10040), "winapi error #10040");
  EXPECT_EQ(g_lookups, (std::vector<Lookup>{{kFlags, false, 10040, kUsEnglish, 300, false},
                                            {kFlags, false, 10040, 0, 300, false}}));
}

// The real table answers the second lookup, in the system's language, converted to UTF-8.
TEST_F(SystemMessageLookups, WithoutUsEnglishTextTheSystemsLanguageAnswers) {
  g_answer = Answer::kNoUsEnglish;
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {2, "Файл не найден."},
      {5, "Доступ запрещён."},
      {87, "Неверный параметр."},
      {10040, "winapi error #10040"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(causeOf(code), want) << "code " << code;
}

TEST_F(SystemMessageLookups, AMessageFillingTheWholeRoomArrivesWhole) {
  g_answer = Answer::kFullRoom;
  std::string want;
  for (std::size_t i = 0; i + 1 < kMessageCapacity; ++i) want += "Ж";
  EXPECT_EQ(causeOf(0x20000001), want);
}

}  // namespace
}  // namespace probe
