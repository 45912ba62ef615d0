/*
 * Builds error lines without the heap and turns ":port" text into an endpoint. Line appends views
 * into the caller's span, cutting at its end. errorLine picks a layout by the error's op and
 * passes each piece through Line. resolveUdpAddr checks the network, then the colon, then the
 * port, and stops at the first problem.
 */
#include "error.h"

#include <algorithm>
#include <charconv>

namespace probe {
namespace {

// Appends pieces to a buffer, cutting what does not fit.
class Line {
 public:
  explicit Line(std::span<char> out) noexcept : out_(out) {}
  Line& operator<<(std::string_view s) noexcept {
    // size_ never exceeds out_.size(), so the room left cannot wrap around.
    const std::size_t n = std::min(s.size(), out_.size() - size_);
    std::copy_n(s.data(), n, out_.data() + size_);
    size_ += n;
    return *this;
  }
  std::string_view view() const noexcept { return {out_.data(), size_}; }

 private:
  std::span<char> out_;
  std::size_t size_ = 0;
};

}  // namespace

std::string_view errorLine(const Error& err, std::string_view cause, std::span<char> out) noexcept {
  Line line(out);
  switch (err.op_) {
    case Error::Op::kNone:
      break;
    case Error::Op::kListen:
    case Error::Op::kRead:
    case Error::Op::kWrite: {
      constexpr std::string_view kOps[] = {"", "listen", "read", "write"};
      line << kOps[static_cast<std::size_t>(err.op_)] << " " << err.subject_;
      // The temporary EndpointText lives to the end of this statement, after Line has copied its
      // bytes.
      if (err.hasLocal_) line << " " << EndpointText(err.local_).view();
      line << ": " << err.detail_ << ": " << cause;
      break;
    }
    case Error::Op::kAddress:
      line << "address " << err.subject_ << ": " << err.detail_;
      break;
    case Error::Op::kNetwork:
      line << "unknown network " << err.subject_;
      break;
  }
  return line.view();
}

ResolveResult resolveUdpAddr(std::string_view network, std::string_view text) noexcept {
  if (network != "udp") return {{}, Error::unknownNetwork(network)};

  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return {{}, Error::badAddress(text, "missing port in address")};
  }
  // Only a colon at index 0 passes: "[::1]:80" or "host:80" has a host before it.
  if (colon != 0) return {{}, Error::badAddress(text, "host names are not looked up")};

  // Not substr: its range check would link in the C++ runtime's throwing helpers.
  const char* const first = text.data() + 1;
  const char* const last = text.data() + text.size();
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(first, last, port);
  // "", "+1", "54322x" and "70000" each fail here, and a value too large for unsigned sets ec.
  if (first == last || ec != std::errc{} || end != last || port > 65535) {
    return {{}, Error::badAddress(text, "invalid port")};
  }
  return {{Endpoint::Family::kNone, {}, static_cast<std::uint16_t>(port)}, {}};
}

}  // namespace probe
