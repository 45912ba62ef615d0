#include "core/error.h"

#include <gtest/gtest.h>

#include <string>

namespace probe {
namespace {

TEST(ErrorTest, NoErrorByDefault) {
  const Error err;
  EXPECT_FALSE(err);
  EXPECT_EQ(err.text(), "");
}

TEST(ErrorTest, LongTextIsCutAtCapacity) {
  const std::string longPiece(2 * Error::kCapacity, 'x');
  const Error err = Error::of("head: ", longPiece);
  EXPECT_TRUE(err);
  ASSERT_EQ(err.text().size(), Error::kCapacity);
  EXPECT_EQ(err.text().substr(0, 7), "head: x");
}

struct NetErrorCase {
  const char* name;
  std::string op;
  const Endpoint* local;
  std::string call;
  std::string line;
};

const Endpoint kUnbound{Endpoint::Family::kNone, {}, 54322};
const Endpoint kDualStack = Endpoint::v6({}, 54322);
const Endpoint kIpv4 = Endpoint::v4({0, 0, 0, 0}, 54322);

class NetErrorTest : public testing::TestWithParam<NetErrorCase> {};

TEST_P(NetErrorTest, JoinsThePieces) {
  const NetErrorCase& c = GetParam();
  const Error err = netError(c.op, "udp", c.local, c.call, "Some cause");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.text(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NetErrorTest,
    testing::Values(
        NetErrorCase{"Opening", "listen", &kUnbound, "bind", "listen udp :54322: bind: Some cause"},
        NetErrorCase{"DualStack", "read", &kDualStack, "recvmsg",
                     "read udp [::]:54322: recvmsg: Some cause"},
        NetErrorCase{"Ipv4", "read", &kIpv4, "wsarecvfrom",
                     "read udp 0.0.0.0:54322: wsarecvfrom: Some cause"},
        // Where the bound endpoint could not be read back, neither it nor its blank appear.
        NetErrorCase{"UnknownEndpoint", "read", nullptr, "wsarecvfrom",
                     "read udp: wsarecvfrom: Some cause"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetErrorTest, CauseIsTakenAsItIs) {
  const Error err = netError("listen", "udp", &kUnbound, "bind", "first line\r\nsecond %s %n");
  EXPECT_EQ(err.text(), "listen udp :54322: bind: first line\r\nsecond %s %n");
}

struct ResolveCase {
  std::string network;
  std::string text;
  bool ok;
  std::uint16_t port;
};

class ResolveTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, TakesOnlyAnEmptyHostAndADecimalPort) {
  const ResolveCase& c = GetParam();
  const auto [addr, err] = resolveUdpAddr(c.network, c.text);
  EXPECT_EQ(static_cast<bool>(err), !c.ok) << err.text();
  if (c.ok) {
    EXPECT_EQ(addr.family, Endpoint::Family::kNone);
    EXPECT_EQ(addr.port, c.port);
    EXPECT_EQ(EndpointText(addr).view(), c.text);
  } else {
    EXPECT_NE(err.text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ResolveTest,
    testing::Values(ResolveCase{"udp", ":54322", true, 54322}, ResolveCase{"udp", ":0", true, 0},
                    ResolveCase{"udp", ":65535", true, 65535},
                    ResolveCase{"udp", ":65536", false, 0}, ResolveCase{"udp", ":", false, 0},
                    ResolveCase{"udp", ":-1", false, 0}, ResolveCase{"udp", ":+1", false, 0},
                    ResolveCase{"udp", ": 1", false, 0}, ResolveCase{"udp", ":12x", false, 0},
                    ResolveCase{"udp", "54322", false, 0},
                    ResolveCase{"udp", "localhost:54322", false, 0},
                    ResolveCase{"tcp", ":54322", false, 0}));

TEST(ResolveTest, ErrorTextsSayWhatIsWrong) {
  EXPECT_EQ(resolveUdpAddr("udp", "54322").err.text(), "address 54322: missing port in address");
  EXPECT_EQ(resolveUdpAddr("udp", ":99999").err.text(), "address :99999: invalid port");
  EXPECT_EQ(resolveUdpAddr("tcp", ":1").err.text(), "unknown network tcp");
}

}  // namespace
}  // namespace probe
