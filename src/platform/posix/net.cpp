#include "net.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "runtime.h"
#include "sockaddr.h"

namespace probe::net {
namespace {

Error opError(std::string_view op, std::string_view network, const Endpoint* local,
              std::string_view call, int code) noexcept {
  char buf[256];
  return netError(op, network, local, call, posix::errorCause(code, buf));
}

}  // namespace

UdpConn::~UdpConn() {
  if (socket_ != kNoSocket) std::ignore = close(socket_);
}

ListenResult listenUdp(std::string_view network, const Endpoint& local) noexcept {
  const bool dualStack = posix::runtime().dualStack;
  UdpConn conn;
  conn.network_ = network;
  conn.socket_ = socket(dualStack ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (conn.socket_ < 0) {
    conn.socket_ = kNoSocket;
    return {{}, opError("listen", network, &local, "socket", errno)};
  }

  // Only what the program needs: no address reuse, buffer sizes or time-outs. Linux never
  // turns a port-unreachable report into a receive error on an unconnected socket.
  const int off = 0, on = 1;
  if (dualStack)
    std::ignore = setsockopt(conn.socket_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  std::ignore = setsockopt(conn.socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

  const SockAddr addr = toSockAddr(local, dualStack);
  if (bind(conn.socket_, addr.get(), addr.size) != 0) {
    return {{}, opError("listen", network, &local, "bind", errno)};
  }

  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (getsockname(conn.socket_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    conn.bound_ = fromSockAddr(bound);
    conn.boundKnown_ = true;
  }
  return {std::move(conn), {}};
}

Error UdpConn::writeTo(std::span<const std::byte> payload, const Endpoint& to) noexcept {
  const SockAddr addr = toSockAddr(to, posix::runtime().dualStack);
  if (sendto(socket_, payload.data(), payload.size(), 0, addr.get(), addr.size) >= 0) return {};
  return opError("write", network_, boundKnown_ ? &bound_ : nullptr, "sendto", errno);
}

ReadResult UdpConn::readFrom(std::span<std::byte> buff) noexcept {
  sockaddr_storage from{};
  iovec iov{buff.data(), buff.size()};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;

  ssize_t n;
  do {
    n = recvmsg(socket_, &msg, 0);
  } while (n < 0 && errno == EINTR);  // a signal that did not end the process took no datagram

  // The system hands over a cut datagram; the program treats it as the failure it is.
  const int code = n < 0 ? errno : (msg.msg_flags & MSG_TRUNC) != 0 ? EMSGSIZE : 0;
  if (code != 0)
    return {0, {}, opError("read", network_, boundKnown_ ? &bound_ : nullptr, "recvmsg", code)};
  return {static_cast<std::size_t>(n), fromSockAddr(from), {}};
}

}  // namespace probe::net
