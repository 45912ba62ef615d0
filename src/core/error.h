#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "endpoint.h"

namespace probe {

// What a failed operation returns beside its result: set or not, with the text to show.
// The text lives in the value itself, so making, returning and printing one never allocates.
class Error {
 public:
  // Room for the longest system message (300 UTF-16 units, at most 900 bytes as UTF-8)
  // and the fixed pieces before it.
  static constexpr std::size_t kCapacity = 1024;

  // No error. The text storage is left unfilled on purpose: a fresh value is made for every
  // receive.
  Error() noexcept {}

  // A set error whose text is the pieces, joined with nothing between them.
  template <class... Pieces>
  static Error of(const Pieces&... pieces) noexcept {
    Error e;
    e.set_ = true;
    (e.append(std::string_view(pieces)), ...);
    return e;
  }

  explicit operator bool() const noexcept { return set_; }
  std::string_view text() const noexcept { return {text_.data(), size_}; }

 private:
  void append(std::string_view s) noexcept;  // cuts what does not fit

  std::array<char, kCapacity> text_;
  std::size_t size_ = 0;
  bool set_ = false;
};

// The text of a failed network operation: the operation, the network, the local endpoint
// where one is known, the failed call and the cause, as in
// "listen udp :54322: bind: Address already in use" or "read udp: recvmsg: ...".
Error netError(std::string_view op, std::string_view network, const Endpoint* local,
               std::string_view call, std::string_view cause) noexcept;

// The cause shown for a call that failed without leaving an error code.
inline constexpr std::string_view kNoCodeCause = "invalid argument";

struct ResolveResult {
  Endpoint addr;
  Error err;
};

// Makes an endpoint from ":port" text, with no name lookup: only an empty host (every local
// address) is taken.
ResolveResult resolveUdpAddr(std::string_view network, std::string_view text) noexcept;

}  // namespace probe
