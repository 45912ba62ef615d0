#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "endpoint.h"

namespace probe {

// What a failed operation returns beside its result: set or not, and what failed. It keeps the
// facts, not the text: the line is made only when it is written (errorLine), so a value that
// holds no error is zeroes only, and making or returning one never allocates.
class Error {
 public:
  enum class Op : std::uint8_t {
    kNone,     // no error
    kListen,   // opening a socket
    kRead,     // a receive
    kWrite,    // a send
    kAddress,  // endpoint text that names no usable endpoint
    kNetwork,  // a network kind other than "udp"
  };

  constexpr Error() noexcept = default;

  // A system call of a network operation failed with the system's `code`. `network` and
  // `call` are kept as views: the network is the caller's text, the call a literal. `local` is
  // copied where one is known.
  static constexpr Error failedCall(Op op, std::string_view network, const Endpoint* local,
                                    std::string_view call, int code) noexcept {
    Error e;
    e.op_ = op;
    e.subject_ = network;
    e.detail_ = call;
    e.code_ = code;
    if (local != nullptr) {
      e.local_ = *local;
      e.hasLocal_ = true;
    }
    return e;
  }

  // Endpoint text that cannot be used, and why.
  static constexpr Error badAddress(std::string_view text, std::string_view problem) noexcept {
    Error e;
    e.op_ = Op::kAddress;
    e.subject_ = text;
    e.detail_ = problem;
    return e;
  }

  static constexpr Error unknownNetwork(std::string_view network) noexcept {
    Error e;
    e.op_ = Op::kNetwork;
    e.subject_ = network;
    return e;
  }

  explicit constexpr operator bool() const noexcept { return op_ != Op::kNone; }

  constexpr Op op() const noexcept { return op_; }
  // The system's error code; only a failed call has one.
  constexpr int code() const noexcept { return code_; }
  constexpr bool fromCall() const noexcept {
    return op_ == Op::kListen || op_ == Op::kRead || op_ == Op::kWrite;
  }

 private:
  friend std::string_view errorLine(const Error& err, std::string_view cause,
                                    std::span<char> out) noexcept;

  Op op_ = Op::kNone;
  bool hasLocal_ = false;
  int code_ = 0;
  std::string_view subject_;  // the network, or the endpoint text
  std::string_view detail_;   // the failed call, or what is wrong with the text
  Endpoint local_;
};

// Room for the longest error line: the fixed pieces and an endpoint, and a system message of
// up to 300 UTF-16 units (at most 900 bytes as UTF-8).
inline constexpr std::size_t kErrorLineCapacity = 1024;

// The error's line, written into `out` and cut where it does not fit:
//   failed call  "listen udp :54322: bind: <cause>", "read udp: recvmsg: <cause>" where the
//                local endpoint is not known;
//   bad address  "address 54322: missing port in address";
//   network      "unknown network tcp".
// `cause` is the system's text for err.code(), taken as it is; only a failed call shows it.
std::string_view errorLine(const Error& err, std::string_view cause, std::span<char> out) noexcept;

// The cause shown for a call that failed without leaving an error code.
inline constexpr std::string_view kNoCodeCause = "invalid argument";

struct ResolveResult {
  Endpoint addr;
  Error err;
};

// Makes an endpoint from ":port" text, with no name lookup: only an empty host (every local
// address) is taken. An error refers to `network` and `text`, which must outlive it.
ResolveResult resolveUdpAddr(std::string_view network, std::string_view text) noexcept;

}  // namespace probe
