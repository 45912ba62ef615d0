// One step of the opening, SIO_UDP_CONNRESET switched off, seen at the call itself.
//
// Windows would otherwise turn a port-unreachable report for the probe into a failure of the
// next receive. Wine only stubs the option (it logs "SIO_UDP_CONNRESET stub" and succeeds), so
// nothing the socket does afterwards can show whether the call was made or what it asked for.
// These tests catch the program's own WSAIoctl import instead: they prove which socket the
// call is made on, when, with which code and input, and what the opening does when the call
// fails. How Windows reacts to the option is Windows' own and cannot be shown here.
//
// listenUdp binds port 54322: the tests run only inside a network namespace of their own.

#include <gtest/gtest.h>
#include <mswsock.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "import_hook.h"
#include "net.h"
#include "out.h"
#include "runtime.h"

namespace probe {
namespace {

using test::ImportHook;

constexpr std::uint16_t kPort = 54322;

struct Ioctl {
  SOCKET socket;
  DWORD code;
  std::vector<std::uint8_t> input;  // the bytes the input pointer gave, as many as its size said
  bool output;
  bool overlapped;
  int boundPort;  // of the socket at the time of the call; -1 when it was not bound
};

std::vector<Ioctl> g_ioctls;
int g_failWith = 0;  // a Winsock code to fail the call with instead of making it
ImportHook* g_hook = nullptr;

int WSAAPI wsaIoctl(SOCKET s, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                    LPDWORD returned, LPWSAOVERLAPPED overlapped,
                    LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
  Ioctl call{s, code, {}, out != nullptr || outSize != 0, overlapped || completion, -1};
  if (in != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    call.input.assign(bytes, bytes + inSize);
  }
  sockaddr_storage bound{};
  int size = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    const u_short port = bound.ss_family == AF_INET6
                             ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                             : reinterpret_cast<const sockaddr_in&>(bound).sin_port;
    call.boundPort = ntohs(port);
  }
  g_ioctls.push_back(std::move(call));
  if (g_failWith != 0) {
    WSASetLastError(g_failWith);
    return SOCKET_ERROR;
  }
  return g_hook->original<decltype(&WSAIoctl)>()(s, code, in, inSize, out, outSize, returned,
                                                 overlapped, completion);
}

bool isOpen(SOCKET s) {
  int type = 0;
  int size = sizeof type;
  return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}

// Whether a fresh socket can have the port, as no socket that still held it would allow.
bool portIsFree(std::uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  const bool free = bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
  closesocket(s);
  return free;
}

std::string lineOf(const Error& err) {
  std::array<char, kErrorLineCapacity> buf;
  return std::string(out::errorText(err, buf));
}

class ListenUdp : public testing::Test {
 protected:
  void SetUp() override {
    g_ioctls.clear();
    g_failWith = 0;
    g_hook = &hook_;
    ASSERT_TRUE(hook_.installed()) << "the tests do not import WSAIoctl from ws2_32";
    ASSERT_TRUE(portIsFree(kPort)) << "port " << kPort << " is taken before the test";
  }
  void TearDown() override { g_hook = nullptr; }

  const Endpoint local_ = resolveUdpAddr("udp", ":54322").addr;
  ImportHook hook_{"ws2_32.dll", "WSAIoctl", reinterpret_cast<void*>(&wsaIoctl)};
};

TEST_F(ListenUdp, TurnsPortUnreachableReportsOffOnTheBoundSocket) {
  SOCKET used = INVALID_SOCKET;
  {
    const auto [conn, err] = net::listenUdp("udp", local_);
    ASSERT_FALSE(err) << lineOf(err);
    ASSERT_EQ(g_ioctls.size(), 1u);
    const Ioctl& call = g_ioctls[0];
    used = call.socket;
    EXPECT_EQ(call.code, static_cast<DWORD>(SIO_UDP_CONNRESET));
    EXPECT_EQ(call.input, (std::vector<std::uint8_t>{0, 0, 0, 0})) << "a 4-byte 0: off";
    EXPECT_FALSE(call.output);
    EXPECT_FALSE(call.overlapped);
    EXPECT_EQ(call.boundPort, kPort) << "the call must come after the bind";
    EXPECT_TRUE(isOpen(used));
  }
  // Closed with the connection: the call was made on the program's own socket.
  EXPECT_FALSE(isOpen(used));
}

TEST_F(ListenUdp, AFailedSwitchEndsTheOpeningWithNoSocketLeft) {
  g_failWith = WSAEOPNOTSUPP;
  const auto [conn, err] = net::listenUdp("udp", local_);
  EXPECT_EQ(lineOf(err), "listen udp :54322: wsaioctl: winapi error #10045");
  ASSERT_EQ(g_ioctls.size(), 1u);
  EXPECT_FALSE(isOpen(g_ioctls[0].socket));
  EXPECT_TRUE(portIsFree(kPort));
}

}  // namespace
}  // namespace probe
