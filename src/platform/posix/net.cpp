#include "net.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "runtime.h"
#include "sockaddr.h"

namespace probe::net {

UdpConn::~UdpConn() {
  if (socket_ != kNoSocket) std::ignore = close(socket_);
}

ListenResult listenUdp(std::string_view network, const Endpoint& local) noexcept {
  const auto failed = [&](std::string_view call) {
    return Error::failedCall(Error::Op::kListen, network, &local, call, errno);
  };
  const bool dualStack = posix::runtime().dualStack;
  UdpConn conn;
  conn.network_ = network;
  conn.socket_ = socket(dualStack ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (conn.socket_ < 0) {
    conn.socket_ = kNoSocket;
    return {{}, failed("socket")};
  }

  // Only what the program needs: no address reuse, buffer sizes or time-outs. Linux never
  // turns a port-unreachable report into a receive error on an unconnected socket.
  const int off = 0, on = 1;
  if (dualStack)
    std::ignore = setsockopt(conn.socket_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  std::ignore = setsockopt(conn.socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

  const SockAddr addr = toSockAddr(local, dualStack);
  if (bind(conn.socket_, addr.get(), addr.size) != 0) return {{}, failed("bind")};

  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (getsockname(conn.socket_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    conn.bound_ = fromSockAddr(bound);
    conn.boundKnown_ = true;
  }
  return {std::move(conn), {}};
}

Error UdpConn::writeTo(std::span<const char> payload, const Endpoint& to) noexcept {
  const SockAddr addr = toSockAddr(to, posix::runtime().dualStack);
  if (sendto(socket_, payload.data(), payload.size(), 0, addr.get(), addr.size) >= 0) return {};
  return failed(Error::Op::kWrite, "sendto", errno);
}

ReadResult UdpConn::read(std::span<char> buff) noexcept {
  // No room for the sender: nobody asks who it was.
  iovec iov{buff.data(), buff.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;

  ssize_t n;
  do {
    n = recvmsg(socket_, &msg, 0);
  } while (n < 0 && errno == EINTR);  // a signal that did not end the process took no datagram

  if (n >= 0 && (msg.msg_flags & MSG_TRUNC) == 0) return {static_cast<std::size_t>(n), {}};
  // The system hands over a cut datagram; the program treats it as the failure it is.
  return {0, failed(Error::Op::kRead, "recvmsg", n < 0 ? errno : EMSGSIZE)};
}

}  // namespace probe::net
