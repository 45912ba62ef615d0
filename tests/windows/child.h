#pragma once

// Copies of this test program run as children, for what a process settles at its start
// (where standard output goes). Every child is ended by the object that started it.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace probe::test {

// What `windows_tests --child MODE...` does instead of running the tests; defined beside the
// tests that start such children. Returns the child's exit status.
int runChild(int argc, char** argv);

// An anonymous pipe whose write end a child inherits; the read end stays with this process.
class Pipe {
 public:
  Pipe() noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  bool ok() const noexcept { return read_ != nullptr && write_ != nullptr; }
  HANDLE readEnd() const noexcept { return read_; }
  HANDLE writeEnd() const noexcept { return write_; }
  // Once the children have their copies: the pipe then ends when they do.
  void closeWriteEnd() noexcept;
  // Everything the pipe holds now, without waiting for more.
  std::string drain() const;

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

struct ChildIo {
  HANDLE out = nullptr;  // standard output; inheritable
  HANDLE err = nullptr;  // standard error; inheritable
  // A pseudo console (HPCON) to run in; none keeps this process's console, if any.
  void* pseudoConsole = nullptr;
};

class Child {
 public:
  // Starts `windows_tests --child <args>`; see started() and why().
  Child(std::wstring_view args, const ChildIo& io);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills the child if it still runs

  bool started() const noexcept { return process_ != nullptr; }
  const std::string& why() const noexcept { return why_; }

  // The exit status, or nothing when the child has not ended within `ms` (it is killed then).
  std::optional<DWORD> wait(DWORD ms);

 private:
  HANDLE process_ = nullptr;
  std::string why_;
};

// How long a child may take: Wine starts a process in well under a second when the machine is
// quiet, and in several on a loaded one.
inline constexpr DWORD kChildTimeoutMs = 60'000;

}  // namespace probe::test
