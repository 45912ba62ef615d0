#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace probe {

// An IP address and a UDP port. No address stands for every local address.
struct Endpoint {
  enum class Family : std::uint8_t { kNone, kV4, kV6 };

  Family family = Family::kNone;
  std::array<std::uint8_t, 16> addr{};  // network order; IPv4 uses the first four bytes
  std::uint16_t port = 0;

  static constexpr Endpoint v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
    return {Family::kV4, {a[0], a[1], a[2], a[3]}, port};
  }
  static constexpr Endpoint v6(const std::array<std::uint8_t, 16>& a, std::uint16_t port) {
    return {Family::kV6, a, port};
  }
};

// The endpoint's text ("0.0.0.0:54322", "[::]:54322", ":54322") in fixed storage, so that
// error lines are built without the heap.
class EndpointText {
 public:
  explicit EndpointText(const Endpoint& e) noexcept;
  std::string_view view() const noexcept { return {buf_.data(), size_}; }

 private:
  std::array<char, 56> buf_;  // "[" + longest IPv6 text (45) + "]:65535"
  std::size_t size_ = 0;
};

}  // namespace probe
