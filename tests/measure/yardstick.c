// The yardstick the program's cost is measured against: the least a C program does for the
// same run. One dual-stack UDP socket on port 54322 with broadcasts allowed, "hello" sent once
// to 255.255.255.255:54321, then every datagram of up to 256 bytes written as one line until a
// receive fails, whose error line ends the run. As in the program, each receive gets a fresh
// zero-filled 256-byte buffer and the line is a copy of its bytes and a line feed, written
// at once. It assumes a dual-stack host and shows no endpoint it did not bind: it runs only
// in the measurements' namespace.
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

static void errorLine(const char* head, int code) {
  char line[512];
  const size_t headSize = strlen(head);
  const char* cause = strerror(code);
  const size_t causeSize = strlen(cause);
  memcpy(line, head, headSize);
  memcpy(line + headSize, cause, causeSize);
  line[headSize + causeSize] = '\n';
  (void)!write(STDOUT_FILENO, line, headSize + causeSize + 1);
}

int main(void) {
  const int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    errorLine("listen udp :54322: socket: ", errno);
    return 0;
  }
  const int off = 0, on = 1;
  (void)setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

  struct sockaddr_in6 local = {.sin6_family = AF_INET6, .sin6_port = htons(54322)};
  if (bind(s, (const struct sockaddr*)&local, sizeof local) != 0) {
    errorLine("listen udp :54322: bind: ", errno);
    return 0;
  }

  struct sockaddr_in6 to = {.sin6_family = AF_INET6, .sin6_port = htons(54321)};
  memcpy(to.sin6_addr.s6_addr + 10, "\xff\xff\xff\xff\xff\xff", 6);
  (void)sendto(s, "hello", 5, 0, (const struct sockaddr*)&to, sizeof to);

  for (;;) {
    char buff[256] = {0};
    struct iovec iov = {buff, sizeof buff};
    struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1};
    ssize_t n;
    do {
      n = recvmsg(s, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (msg.msg_flags & MSG_TRUNC) != 0) {
      errorLine("read udp [::]:54322: recvmsg: ", n < 0 ? errno : EMSGSIZE);
      break;
    }
    char line[sizeof buff + 1];
    memcpy(line, buff, (size_t)n);
    line[n] = '\n';
    (void)!write(STDOUT_FILENO, line, (size_t)n + 1);
  }
  close(s);
  return 0;
}
