/*
 * Converts between Endpoint and the sockaddr structures the socket calls take. toSockAddr builds a
 * sockaddr_in6 or sockaddr_in on the stack, zeroed so that an endpoint with no address stays the
 * wildcard, and copies it into storage with its size. fromSockAddr copies storage out into the
 * structure its family names.
 */
#include "sockaddr.h"

#include <cstring>

namespace probe::net {

SockAddr toSockAddr(const Endpoint& e, bool ipv6) noexcept {
  SockAddr out{};
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(e.port);
    if (e.family == Endpoint::Family::kV6) {
      std::memcpy(&a.sin6_addr, e.addr.data(), 16);
    } else if (e.family == Endpoint::Family::kV4) {
      // Ten zero bytes then FF FF form the IPv4-mapped prefix ahead of the four IPv4 bytes.
      const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      std::memcpy(&a.sin6_addr, mapped, 12);
      std::memcpy(reinterpret_cast<std::uint8_t*>(&a.sin6_addr) + 12, e.addr.data(), 4);
    }
    std::memcpy(&out.storage, &a, sizeof a);
    out.size = sizeof a;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    if (e.family == Endpoint::Family::kV4) std::memcpy(&a.sin_addr, e.addr.data(), 4);
    std::memcpy(&out.storage, &a, sizeof a);
    out.size = sizeof a;
  }
  return out;
}

Endpoint fromSockAddr(const sockaddr_storage& s) noexcept {
  Endpoint e;
  if (s.ss_family == AF_INET6) {
    sockaddr_in6 a;
    std::memcpy(&a, &s, sizeof a);
    e.family = Endpoint::Family::kV6;
    std::memcpy(e.addr.data(), &a.sin6_addr, 16);
    e.port = ntohs(a.sin6_port);
  } else if (s.ss_family == AF_INET) {
    sockaddr_in a;
    std::memcpy(&a, &s, sizeof a);
    e.family = Endpoint::Family::kV4;
    std::memcpy(e.addr.data(), &a.sin_addr, 4);
    e.port = ntohs(a.sin_port);
  }
  return e;
}

}  // namespace probe::net
