#include "error.h"

#include <algorithm>
#include <charconv>

namespace probe {

void Error::append(std::string_view s) noexcept {
  const std::size_t n = std::min(s.size(), text_.size() - size_);
  std::copy_n(s.data(), n, text_.data() + size_);
  size_ += n;
}

Error netError(std::string_view op, std::string_view network, const Endpoint* local,
               std::string_view call, std::string_view cause) noexcept {
  if (local == nullptr) return Error::of(op, " ", network, ": ", call, ": ", cause);
  const EndpointText where(*local);
  return Error::of(op, " ", network, " ", where.view(), ": ", call, ": ", cause);
}

ResolveResult resolveUdpAddr(std::string_view network, std::string_view text) noexcept {
  if (network != "udp") return {{}, Error::of("unknown network ", network)};

  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return {{}, Error::of("address ", text, ": missing port in address")};
  }
  if (colon != 0) return {{}, Error::of("address ", text, ": host names are not looked up")};

  const std::string_view digits = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || port > 65535) {
    return {{}, Error::of("address ", text, ": invalid port")};
  }
  return {{Endpoint::Family::kNone, {}, static_cast<std::uint16_t>(port)}, {}};
}

}  // namespace probe
