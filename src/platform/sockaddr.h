#pragma once

// Endpoints as the socket calls take them, for both platforms: their address structures have
// the same fields, and each platform's socket_api.h brings in its own headers.

#include "core/endpoint.h"
#include "socket_api.h"

namespace probe::net {

struct SockAddr {
  sockaddr_storage storage;
  socklen_t size;

  const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The endpoint in the socket's family: an IPv6 socket reaches IPv4 endpoints through their
// IPv4-mapped form. An endpoint with no address is the family's wildcard.
SockAddr toSockAddr(const Endpoint& e, bool ipv6) noexcept;

Endpoint fromSockAddr(const sockaddr_storage& s) noexcept;

}  // namespace probe::net
