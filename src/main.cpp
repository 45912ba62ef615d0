// broadcast-probe: broadcasts "hello" to UDP port 54321 once, then prints every datagram that
// reaches port 54322 as one line, until a receive fails.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>

#include "core/endpoint.h"
#include "core/error.h"
#include "platform/net.h"
#include "platform/out.h"

int main() {
  using namespace probe;

  constexpr std::array<char, 5> kProbe{'h', 'e', 'l', 'l', 'o'};

  // The text is fixed and well-formed, so there is no error to look at.
  const auto [localAddr, localErr] = resolveUdpAddr("udp", ":54322");
  std::ignore = localErr;
  const Endpoint remoteAddr = Endpoint::v4({255, 255, 255, 255}, 54321);

  auto [conn, err] = net::listenUdp("udp", localAddr);
  if (err) {
    out::printLine(err);
    return 0;
  }
  // From here on, conn is closed on every way out, after what that way writes.

  // Whether anyone can be reached or not, the replies are waited for all the same.
  std::ignore = conn.writeTo(kProbe, remoteAddr);

  for (;;) {
    // Zero-filled. "{0}", not "{}": GCC fills a value-initialised array with rep stos, twice
    // the instructions of the stores it makes for an initialiser list.
    std::array<char, 256> buff{0};
    const auto [n, err] = conn.read(buff);
    if (err) {
      out::printLine(err);
      break;
    }
    // The reply goes out as the argument of "%s\n", never as a format: every byte as it came.
    out::printLine(std::string_view(buff.data(), n));
  }
  return 0;
}
