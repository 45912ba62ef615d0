#pragma once

// UDP sockets, as the program uses them. One implementation per platform, picked by the build.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "core/endpoint.h"
#include "core/error.h"
#include "native_socket.h"

namespace probe::net {

struct ReadResult;
struct ListenResult;

// One UDP socket, closed when the value goes away.
class UdpConn {
 public:
  UdpConn() noexcept = default;
  UdpConn(UdpConn&& other) noexcept
      : network_(other.network_),
        socket_(std::exchange(other.socket_, kNoSocket)),
        bound_(other.bound_),
        boundKnown_(other.boundKnown_) {}
  UdpConn& operator=(UdpConn&&) = delete;
  ~UdpConn();

  // Sends one datagram; reports done or failed only once the system does.
  [[nodiscard]] Error writeTo(std::span<const char> payload, const Endpoint& to) noexcept;

  // Waits with no time limit for one datagram and takes its bytes, not its sender. A datagram
  // longer than `buff` is an error, and none of its bytes count as received.
  [[nodiscard]] ReadResult read(std::span<char> buff) noexcept;

 private:
  friend ListenResult listenUdp(std::string_view network, const Endpoint& local) noexcept;

  // The error of a failed call on this socket, with its bound endpoint where one is known.
  Error failed(Error::Op op, std::string_view call, int code) const noexcept {
    return Error::failedCall(op, network_, boundKnown_ ? &bound_ : nullptr, call, code);
  }

  std::string_view network_;  // for error lines; the caller's text, which outlives the socket
  NativeSocket socket_ = kNoSocket;
  Endpoint bound_;
  bool boundKnown_ = false;
};

struct ReadResult {
  std::size_t n = 0;
  Error err;
};

struct ListenResult {
  UdpConn conn;
  Error err;
};

// Opens a socket bound to `local` with broadcasts allowed: one IPv6 socket that also serves
// IPv4 where the host supports that, an IPv4 socket otherwise. On failure there is no socket.
// The error refers to `network`, which must outlive it and the socket.
[[nodiscard]] ListenResult listenUdp(std::string_view network, const Endpoint& local) noexcept;

}  // namespace probe::net
