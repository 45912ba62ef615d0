#include "net.h"

#include <mswsock.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime.h"
#include "sockaddr.h"

namespace probe::net {

static_assert(std::is_same_v<NativeSocket, SOCKET>);
static_assert(kNoSocket == INVALID_SOCKET);

UdpConn::~UdpConn() {
  if (socket_ != kNoSocket) std::ignore = closesocket(socket_);
}

// Every failure below returns with `conn` still holding the socket, which closes it.
ListenResult listenUdp(std::string_view network, const Endpoint& local) noexcept {
  const auto failed = [&](std::string_view call, int code) {
    return Error::failedCall(Error::Op::kListen, network, &local, call, code);
  };
  const windows::Runtime& rt = windows::runtime();
  UdpConn conn;
  conn.network_ = network;
  conn.socket_ = socket(rt.dualStack ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (conn.socket_ == INVALID_SOCKET) return {{}, failed("socket", WSAGetLastError())};

  // Only what the program needs: no address reuse, buffer sizes or time-outs.
  const int off = 0, on = 1;
  if (rt.dualStack) {
    std::ignore = setsockopt(conn.socket_, IPPROTO_IPV6, IPV6_V6ONLY,
                             reinterpret_cast<const char*>(&off), sizeof off);
  }
  std::ignore = setsockopt(conn.socket_, SOL_SOCKET, SO_BROADCAST,
                           reinterpret_cast<const char*>(&on), sizeof on);

  if (rt.startupError != 0) return {{}, failed("wsastartup", rt.startupError)};

  const SockAddr addr = toSockAddr(local, rt.dualStack);
  if (bind(conn.socket_, addr.get(), addr.size) != 0) {
    return {{}, failed("bind", WSAGetLastError())};
  }

  // Windows turns a port-unreachable report for an earlier send into a failure of the next
  // receive; the broadcast to a port nobody serves would end the program.
  DWORD report = 0, returned = 0;
  if (WSAIoctl(conn.socket_, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
               nullptr, nullptr) != 0) {
    return {{}, failed("wsaioctl", WSAGetLastError())};
  }

  sockaddr_storage bound{};
  int size = sizeof bound;
  if (getsockname(conn.socket_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    conn.bound_ = fromSockAddr(bound);
    conn.boundKnown_ = true;
  }
  return {std::move(conn), {}};
}

Error UdpConn::writeTo(std::span<const char> payload, const Endpoint& to) noexcept {
  const SockAddr addr = toSockAddr(to, windows::runtime().dualStack);
  if (sendto(socket_, payload.data(), static_cast<int>(payload.size()), 0, addr.get(), addr.size) !=
      SOCKET_ERROR) {
    return {};
  }
  return failed(Error::Op::kWrite, "sendto", WSAGetLastError());
}

ReadResult UdpConn::read(std::span<char> buff) noexcept {
  WSABUF wsaBuf{static_cast<ULONG>(buff.size()), buff.data()};
  DWORD n = 0, flags = 0;

  // No room for the sender: nobody asks who it was. A datagram longer than the buffer fails
  // with WSAEMSGSIZE after filling it; the bytes that came do not count.
  if (WSARecvFrom(socket_, &wsaBuf, 1, &n, &flags, nullptr, nullptr, nullptr, nullptr) != 0) {
    return {0, failed(Error::Op::kRead, "wsarecvfrom", WSAGetLastError())};
  }
  return {n, {}};
}

}  // namespace probe::net
