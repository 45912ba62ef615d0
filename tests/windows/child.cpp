/*
 * Starts copies of the running test executable with "--child" and the given arguments, optionally
 * inside a pseudo console. It also owns the anonymous pipe whose write end children inherit as
 * standard output or error. Once the child has started, closing the write end leaves the child's
 * inherited copy as the only writer, and drain collects whatever has arrived without blocking.
 * Child's destructor terminates a process that is still running, so no child outlives its object.
 */
#include "child.h"

#include <vector>

namespace probe::test {
namespace {

std::wstring selfPath() {
  // GetModuleFileNameW returns the buffer size when it truncates, so a smaller result means the
  // whole path fit; otherwise the buffer doubles and the call repeats.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string lastError(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

}  // namespace

Pipe::Pipe() noexcept {
  // TRUE makes both ends inheritable; the read end is then made non-inheritable, so only the write
  // end reaches children. 1 << 16 asks for a 64 KiB buffer.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read_, &write_, &inherit, 1 << 16)) {
    // On failure both handles are null, which ok() reports as false.
    read_ = write_ = nullptr;
    return;
  }
  SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
}

Pipe::~Pipe() {
  closeWriteEnd();
  if (read_ != nullptr) CloseHandle(read_);
}

void Pipe::closeWriteEnd() noexcept {
  if (write_ != nullptr) CloseHandle(write_);
  write_ = nullptr;
}

std::string Pipe::drain() const {
  std::string bytes;
  DWORD available = 0;
  // PeekNamedPipe reports the bytes waiting without blocking, and reading exactly that many keeps
  // ReadFile from waiting. The loop stops when nothing waits, when peeking fails, or when a read
  // returns nothing.
  while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    const std::size_t at = bytes.size();
    bytes.resize(at + available);
    DWORD got = 0;
    if (!ReadFile(read_, bytes.data() + at, available, &got, nullptr)) got = 0;
    bytes.resize(at + got);
    if (got == 0) break;
  }
  return bytes;
}

Child::Child(std::wstring_view args, const ChildIo& io) {
  const std::wstring self = selfPath();
  // The path is quoted so spaces in it do not split the command line. It is a non-const wstring
  // because CreateProcessW may modify its command-line buffer.
  std::wstring command = L"\"" + self + L"\" --child " + std::wstring(args);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdOutput = io.out;
  info.StartupInfo.hStdError = io.err;
  DWORD flags = 0;

  std::vector<std::byte> attributes;
  if (io.pseudoConsole != nullptr) {
    // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE; mingw-w64's headers here predate it.
    constexpr DWORD_PTR kPseudoConsole = 0x00020016;
    SIZE_T size = 0;
    // Called with a null list, this only reports the size needed; the second call then builds the
    // list in a buffer of that size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(info.lpAttributeList, 0, kPseudoConsole, io.pseudoConsole,
                                   sizeof io.pseudoConsole, nullptr, nullptr)) {
      why_ = lastError("setting the pseudo console attribute");
      return;
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION pi{};
  // Inheriting handles is what lets the child receive io.out and io.err as its standard handles.
  const BOOL ok = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                 nullptr, nullptr, &info.StartupInfo, &pi);
  // The attribute list is deleted whether or not the process started; the vector backing it lives
  // until the constructor returns.
  if (info.lpAttributeList != nullptr) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) {
    why_ = lastError("CreateProcessW");
    return;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
}

Child::~Child() {
  if (process_ == nullptr) return;
  // A zero timeout only tests whether the child has already ended.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, kChildTimeoutMs);
  }
  CloseHandle(process_);
}

std::optional<DWORD> Child::wait(DWORD ms) {
  // On timeout the child is killed and awaited for up to ms again before nothing is returned. The
  // status stays 1 if GetExitCodeProcess fails.
  if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, ms);
    return std::nullopt;
  }
  DWORD status = 1;
  GetExitCodeProcess(process_, &status);
  return status;
}

}  // namespace probe::test
