// Standard output as the program writes it: each line handed over in one write, bytes
// unchanged to a pipe, decoded to UTF-16 for a console. Whether standard output is a console
// is settled when a process starts, so each case runs in a child started with its standard
// output already where the case wants it.
//
// The console is a pseudo console (Wine's conhost, headless), read back cell by cell with
// ReadConsoleOutputCharacterW. What that shows is what the console holds; how a terminal or a
// console window would draw it (fonts, wide characters, the replacement character) is Wine's
// and cannot be judged here.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "import_hook.h"
#include "out.h"

namespace probe::test {
namespace {

using namespace std::string_view_literals;

struct Line {
  std::string_view bytes;
  std::u16string_view shown;  // on a console
};

// Lines for both kinds of output; none ends in a blank, which a screen row cannot tell from
// the empty cells after it.
constexpr Line kLines[] = {
    {"hello", u"hello"},
    {"", u""},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"café € \U0001F600"},
    {"\xE9", u"\uFFFD"},
    {"\xE2\x82\x41", u"\uFFFD\uFFFDA"},  // a sequence cut short, then "A"
    {"\xC0\x80", u"\uFFFD\uFFFD"},
    {"a\0b"sv, u"a\u2400b"},
    {"\x1B[31mred\x7F", u"\u241B[31mred\u2421"},
    {"C1 \xC2\x85", u"C1 \uFFFD"},
    {"100% %s %n", u"100% %s %n"},
    {"lead byte at the end \xF0", u"lead byte at the end \uFFFD"},
    {"next", u"next"},
};

// Only for a pipe: a console obeys tabs and line breaks, and wraps long lines.
std::vector<std::string> pipeOnlyLines() {
  std::string everyByte(256, '\0');
  for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<char>(i);
  return {"tab\there\r\nCR LF inside", "\n", everyByte};
}

std::vector<std::string> linesFor(std::string_view output) {
  std::vector<std::string> lines;
  for (const Line& l : kLines) lines.emplace_back(l.bytes);
  if (output == "bytes") {
    for (std::string& l : pipeOnlyLines()) lines.push_back(std::move(l));
  }
  return lines;
}

// --- in the children ---

// The writes printLine makes, as "WriteFile <bytes>" or "WriteConsoleW <units>" lines.
std::string g_writes;
ImportHook* g_writeFile = nullptr;
ImportHook* g_writeConsole = nullptr;

BOOL WINAPI writeFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED ov) {
  g_writes += "WriteFile " + std::to_string(n) + "\n";
  return g_writeFile->original<decltype(&WriteFile)>()(h, data, n, written, ov);
}

BOOL WINAPI writeConsoleW(HANDLE h, const VOID* data, DWORD n, LPDWORD written, LPVOID reserved) {
  g_writes += "WriteConsoleW " + std::to_string(n) + "\n";
  return g_writeConsole->original<decltype(&WriteConsoleW)>()(h, data, n, written, reserved);
}

// `--child print bytes|console`: prints the lines, then reports its writes on standard error.
int printLines(std::string_view output) {
  // The handle standard output had at start is the one written to; one looked up again now
  // would be this invalid one, and nothing would arrive.
  SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  {
    ImportHook file("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&writeFile));
    ImportHook console("kernel32.dll", "WriteConsoleW", reinterpret_cast<void*>(&writeConsoleW));
    g_writeFile = &file;
    g_writeConsole = &console;
    // This file calls WriteFile itself; WriteConsoleW is imported only where the product
    // calls it.
    if (!file.installed()) {
      std::fputs("child: the tests do not import WriteFile\n", stderr);
      return 3;
    }
    for (const std::string& line : linesFor(output)) out::printLine(line);
  }
  DWORD written = 0;  // binary: the C runtime would add carriage returns
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_writes.data(), static_cast<DWORD>(g_writes.size()),
            &written, nullptr);
  return 0;
}

// `--child screen`, inside a pseudo console: runs `--child print console` on it, then sends
// the rows the lines filled, as UTF-16 with a line feed after each, to standard output.
int showScreen() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "child: no console here (CONOUT$: error %lu)\n", GetLastError());
    return 3;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    std::fprintf(stderr, "child: GetConsoleScreenBufferInfo: error %lu\n", GetLastError());
    return 3;
  }
  Child printer(L"print console", {.out = screen, .err = GetStdHandle(STD_ERROR_HANDLE)});
  if (!printer.started()) {
    std::fprintf(stderr, "child: %s\n", printer.why().c_str());
    return 3;
  }
  const auto status = printer.wait(kChildTimeoutMs);
  if (status != 0u) {
    std::fprintf(stderr, "child: the printer %s\n",
                 status ? ("exited with " + std::to_string(*status)).c_str() : "hung");
    return 3;
  }

  std::u16string rows;
  std::vector<wchar_t> cells(static_cast<std::size_t>(info.dwSize.X));
  for (SHORT y = 0; y < static_cast<SHORT>(std::size(kLines)); ++y) {
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()),
                                     COORD{0, y}, &got)) {
      std::fprintf(stderr, "child: ReadConsoleOutputCharacterW: error %lu\n", GetLastError());
      return 3;
    }
    while (got > 0 && cells[got - 1] == L' ') --got;
    rows.append(cells.data(), cells.data() + got);
    rows += u'\n';
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), rows.data(),
            static_cast<DWORD>(rows.size() * sizeof(char16_t)), &written, nullptr);
  return 0;
}

// --- in the tests ---

std::string expectedWrites(const char* call, const std::vector<std::size_t>& sizes) {
  std::string writes;
  for (std::size_t n : sizes) writes += std::string(call) + " " + std::to_string(n) + "\n";
  return writes;
}

struct Printed {
  std::optional<DWORD> status;  // none when the child hung
  std::string writes;           // its report
};

// Runs `--child print bytes` with standard output on `out` (inheritable) until it ends.
Printed printBytesTo(HANDLE out) {
  Pipe err;
  if (!err.ok()) return {std::nullopt, "no pipe for the child's report"};
  Child child(L"print bytes", {.out = out, .err = err.writeEnd()});
  if (!child.started()) return {std::nullopt, child.why()};
  err.closeWriteEnd();
  const auto status = child.wait(kChildTimeoutMs);
  return {status, err.drain()};
}

// What `print bytes` must report: one WriteFile per line, of its bytes and the line feed.
std::string bytesWrites() {
  std::vector<std::size_t> sizes;
  for (const std::string& line : linesFor("bytes")) sizes.push_back(line.size() + 1);
  return expectedWrites("WriteFile", sizes);
}

TEST(StandardOutput, APipeGetsEachLineAsItsBytesAndALineFeedInOneWriteFile) {
  Pipe out;
  ASSERT_TRUE(out.ok());
  const Printed printed = printBytesTo(out.writeEnd());
  ASSERT_TRUE(printed.status) << "the child did not end: " << printed.writes;
  EXPECT_EQ(*printed.status, 0u) << printed.writes;

  std::string want;
  for (const std::string& line : linesFor("bytes")) want += line + "\n";
  EXPECT_EQ(out.drain(), want);
  EXPECT_EQ(printed.writes, bytesWrites());
}

// A character device is a console only where the console says so: a serial line, a printer
// or NUL takes the bytes as a pipe does.
TEST(StandardOutput, ACharacterDeviceThatIsNoConsoleGetsWriteFile) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE) << "NUL: error " << GetLastError();
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{nul};
  ASSERT_EQ(GetFileType(nul), static_cast<DWORD>(FILE_TYPE_CHAR));

  const Printed printed = printBytesTo(nul);
  ASSERT_TRUE(printed.status) << "the child did not end: " << printed.writes;
  EXPECT_EQ(*printed.status, 0u) << printed.writes;
  EXPECT_EQ(printed.writes, bytesWrites());
}

TEST(StandardOutput, AConsoleShowsEachLineDecodedInOneWriteConsoleW) {
  // CreatePseudoConsole and ClosePseudoConsole, looked up: mingw-w64's headers here lack them.
  using Create = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
  using Close = void(WINAPI*)(void*);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "CreatePseudoConsole")));
  const auto close = reinterpret_cast<Close>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "ClosePseudoConsole")));
  ASSERT_TRUE(create && close) << "this system has no pseudo consoles";

  // The console's own input and its rendering for a terminal, which the test does not read
  // but must take: a console whose rendering cannot be written stops.
  Pipe input, rendering, out, err;
  ASSERT_TRUE(input.ok() && rendering.ok() && out.ok() && err.ok());
  void* console = nullptr;
  ASSERT_EQ(create(COORD{80, 25}, input.readEnd(), rendering.writeEnd(), 0, &console), S_OK);
  struct Closer {
    Close close;
    void* console;
    ~Closer() { close(console); }
  } closer{close, console};

  Child screen(L"screen", {.out = out.writeEnd(), .err = err.writeEnd(), .pseudoConsole = console});
  ASSERT_TRUE(screen.started()) << screen.why();
  out.closeWriteEnd();
  err.closeWriteEnd();
  const auto status = screen.wait(kChildTimeoutMs);
  ASSERT_TRUE(status) << "the child did not end within " << kChildTimeoutMs << " ms";
  rendering.drain();

  std::u16string want;
  std::vector<std::size_t> sizes;
  for (const Line& l : kLines) {
    want += std::u16string(l.shown) + u'\n';
    sizes.push_back(l.shown.size() + 1);
  }
  const std::string writes = err.drain();
  ASSERT_EQ(*status, 0u) << writes;
  const std::string bytes = out.drain();
  std::u16string rows(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(rows.data(), bytes.data(), rows.size() * sizeof(char16_t));
  EXPECT_EQ(rows, want);
  EXPECT_EQ(writes, expectedWrites("WriteConsoleW", sizes));
}

}  // namespace

int runChild(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[0], "print") == 0 &&
      (std::strcmp(argv[1], "bytes") == 0 || std::strcmp(argv[1], "console") == 0)) {
    return printLines(argv[1]);
  }
  if (argc == 1 && std::strcmp(argv[0], "screen") == 0) return showScreen();
  std::fputs("windows_tests: unknown --child mode\n", stderr);
  return 2;
}

}  // namespace probe::test
