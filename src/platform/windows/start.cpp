// Process start: everything here runs once, before main.

#include "runtime.h"
#include "sockaddr.h"

namespace probe::windows {
namespace {

// Ctrl+C and Ctrl+Break end the process at once: nothing written, nothing closed. Every other
// event goes on to the next handler.
BOOL WINAPI onControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(2);
  return FALSE;
}

// Dual-stack holds when an IPv6 socket with IPv6-only off can be bound to an IPv4-mapped
// address.
bool probeDualStack() noexcept {
  const SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return false;
  const int off = 0;
  const net::SockAddr loopback = net::toSockAddr(Endpoint::v4({127, 0, 0, 1}, 0), true);
  const bool ok = setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                             sizeof off) == 0 &&
                  bind(s, loopback.get(), loopback.size) == 0;
  closesocket(s);
  return ok;
}

Runtime start() noexcept {
  SetConsoleCtrlHandler(onControl, TRUE);

  Runtime r{};
  r.out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  r.console = GetConsoleMode(r.out, &mode) != 0;

  // A failure is kept for the opening to report: it is the first thing that needs Winsock.
  WSADATA data;
  r.startupError = WSAStartup(MAKEWORD(2, 2), &data);
  r.dualStack = probeDualStack();
  return r;
}

}  // namespace

const Runtime started = start();

}  // namespace probe::windows
