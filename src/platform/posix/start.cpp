// Process start: everything here runs once, before main.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "runtime.h"
#include "sockaddr.h"

namespace probe::posix {
namespace {

void onInterrupt(int) { _exit(2); }

void installSignals() noexcept {
  // Ctrl+C and Ctrl+\ end the process at once: nothing written, nothing closed.
  struct sigaction interrupt {};
  interrupt.sa_handler = onInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGQUIT, &interrupt, nullptr);

  // A reader that went away must cost only the lines it missed.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// A standard descriptor closed at start would be handed out again, and the socket could become
// standard output. /dev/null takes each such slot first.
void fillStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
  }
}

// Dual-stack holds when an IPv6 socket with IPv6-only off can be bound to an IPv4-mapped
// address.
bool probeDualStack() noexcept {
  const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int off = 0;
  const net::SockAddr loopback = net::toSockAddr(Endpoint::v4({127, 0, 0, 1}, 0), true);
  const bool ok = setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                  bind(s, loopback.get(), loopback.size) == 0;
  close(s);
  return ok;
}

Runtime start() noexcept {
  installSignals();
  fillStandardDescriptors();
  const bool console = isatty(STDOUT_FILENO) == 1;
  return {console, probeDualStack()};
}

}  // namespace

const Runtime started = start();

}  // namespace probe::posix
