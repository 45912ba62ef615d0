/*
 * Tests Error, the value that records what failed, and errorLine, which joins its pieces into one
 * line inside a caller's fixed buffer. lineOf builds the line as the output layer does, and the
 * three constant endpoints stand for an unbound, a dual-stack and an IPv4 socket. The tests cover
 * the empty default, which kinds carry a system code, the order of the pieces, copying of the
 * endpoint, truncation, and resolveUdpAddr, which accepts only ":port" texts.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace probe {
namespace {

// The line as the output layer makes it, in a buffer of the size it uses.
std::string lineOf(const Error& err, std::string_view cause = "Some cause") {
  // The buffer is left uninitialized; the result is copied into a std::string before buf goes out
  // of scope.
  std::array<char, kErrorLineCapacity> buf;
  return std::string(errorLine(err, cause, buf));
}

// Family kNone with a port formats as ":54322", the text of a socket not yet bound.
const Endpoint kUnbound{Endpoint::Family::kNone, {}, 54322};
const Endpoint kDualStack = Endpoint::v6({}, 54322);
const Endpoint kIpv4 = Endpoint::v4({0, 0, 0, 0}, 54322);

TEST(ErrorTest, NoErrorByDefault) {
  constexpr Error err;
  static_assert(!err);
  EXPECT_EQ(err.op(), Error::Op::kNone);
  // With no error, errorLine writes nothing at all rather than a placeholder.
  EXPECT_EQ(lineOf(err), "");
}

TEST(ErrorTest, AFailedCallKeepsItsCodeForTheCause) {
  // The trailing 90 is the system code. Only failedCall errors report fromCall(), because address
  // and network errors have no code to describe.
  const Error err = Error::failedCall(Error::Op::kRead, "udp", &kDualStack, "recvmsg", 90);
  EXPECT_TRUE(err);
  EXPECT_TRUE(err.fromCall());
  EXPECT_EQ(err.code(), 90);
  EXPECT_FALSE(Error::badAddress(":x", "invalid port").fromCall());
  EXPECT_FALSE(Error::unknownNetwork("tcp").fromCall());
}

struct LineCase {
  const char* name;
  Error::Op op;
  const Endpoint* local;
  std::string call;
  std::string line;
};

class ErrorLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ErrorLineTest, JoinsThePieces) {
  const LineCase& c = GetParam();
  // Every row uses network "udp" and code 1, so only the op word, the endpoint text and the call
  // name vary.
  EXPECT_EQ(lineOf(Error::failedCall(c.op, "udp", c.local, c.call, 1)), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorLineTest,
    testing::Values(
        LineCase{"Opening", Error::Op::kListen, &kUnbound, "bind",
                 "listen udp :54322: bind: Some cause"},
        LineCase{"DualStack", Error::Op::kRead, &kDualStack, "recvmsg",
                 "read udp [::]:54322: recvmsg: Some cause"},
        LineCase{"Ipv4", Error::Op::kRead, &kIpv4, "wsarecvfrom",
                 "read udp 0.0.0.0:54322: wsarecvfrom: Some cause"},
        LineCase{"Send", Error::Op::kWrite, &kIpv4, "sendto",
                 "write udp 0.0.0.0:54322: sendto: Some cause"},
        // Where the bound endpoint could not be read back, neither it nor its blank appear.
        LineCase{"UnknownEndpoint", Error::Op::kRead, nullptr, "wsarecvfrom",
                 "read udp: wsarecvfrom: Some cause"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorLineTest, CauseIsTakenAsItIs) {
  const Error err = Error::failedCall(Error::Op::kListen, "udp", &kUnbound, "bind", 1);
  // Line breaks and printf-style directives come out verbatim, so the cause is copied as it is and
  // never used as a format string.
  EXPECT_EQ(lineOf(err, "first line\r\nsecond %s %n"),
            "listen udp :54322: bind: first line\r\nsecond %s %n");
}

// The line is made long after the call failed; the endpoint must be the one it had then.
TEST(ErrorLineTest, KeepsItsOwnCopyOfTheEndpoint) {
  Endpoint bound = kDualStack;
  const Error err = Error::failedCall(Error::Op::kRead, "udp", &bound, "recvmsg", 1);
  bound = Endpoint::v4({198, 18, 0, 1}, 1);
  EXPECT_EQ(lineOf(err), "read udp [::]:54322: recvmsg: Some cause");
}

TEST(ErrorLineTest, CutsWhatDoesNotFit) {
  const Error err = Error::failedCall(Error::Op::kListen, "udp", &kUnbound, "bind", 1);
  const std::string longCause(2 * kErrorLineCapacity, 'x');
  const std::string line = lineOf(err, longCause);
  // A cause twice the capacity is cut so the line exactly fills the buffer, keeping the head
  // "listen udp :54322: bind: " and the start of the cause.
  ASSERT_EQ(line.size(), kErrorLineCapacity);
  EXPECT_EQ(line.substr(0, 26), "listen udp :54322: bind: x");

  // Also in the middle of a piece, and with no room at all.
  std::array<char, 13> small;
  // Thirteen characters end inside the endpoint: "listen"(6) + " udp"(10) + " :"(12) + "5"(13).
  EXPECT_EQ(errorLine(err, "cause", small), "listen udp :5");
  EXPECT_EQ(errorLine(err, "cause", std::span<char>()), "");
}

// A system message of 300 three-byte characters, the longest cause, fits with every fixed
// piece and the longest endpoint.
TEST(ErrorLineTest, TheLongestLineFits) {
  // Sixteen 0xff bytes with port 65535 give the widest endpoint text; together with 300 three-byte
  // euro signs, that makes a 900-byte cause.
  const Endpoint widest = Endpoint::v6({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                                       65535);
  const Error err = Error::failedCall(Error::Op::kListen, "udp", &widest, "wsastartup", 1);
  std::string cause;
  for (int i = 0; i < 300; ++i) cause += "\xe2\x82\xac";
  const std::string line = lineOf(err, cause);
  // Checking the ending proves the whole cause survived; on failure the line length shows how far
  // it fell short.
  EXPECT_TRUE(line.ends_with(": wsastartup: " + cause)) << line.size();
}

TEST(ErrorLineTest, OnlyAFailedCallShowsACause) {
  // Address errors show the address text and a reason, and an unknown network shows only its name;
  // neither kind has an op, an endpoint or a cause.
  EXPECT_EQ(lineOf(Error::badAddress("54322", "missing port in address")),
            "address 54322: missing port in address");
  EXPECT_EQ(lineOf(Error::unknownNetwork("tcp")), "unknown network tcp");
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
  // On success the family stays kNone, and formatting the address gives back exactly the text that
  // was parsed.
  const auto [addr, err] = resolveUdpAddr(c.network, c.text);
  EXPECT_EQ(static_cast<bool>(err), !c.ok) << lineOf(err);
  if (c.ok) {
    EXPECT_EQ(addr.family, Endpoint::Family::kNone);
    EXPECT_EQ(addr.port, c.port);
    EXPECT_EQ(EndpointText(addr).view(), c.text);
  } else {
    EXPECT_NE(lineOf(err), "");
  }
}

// Accepted inputs are a colon followed by decimal digits up to 65535. Rejected are an empty port,
// a sign, a space, trailing letters, a value over the range, a missing colon, any host, and any
// network other than "udp".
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
  EXPECT_EQ(lineOf(resolveUdpAddr("udp", "54322").err), "address 54322: missing port in address");
  // A value beyond 65535 is reported as "invalid port".
  EXPECT_EQ(lineOf(resolveUdpAddr("udp", ":99999").err), "address :99999: invalid port");
  EXPECT_EQ(lineOf(resolveUdpAddr("udp", "host:1").err),
            "address host:1: host names are not looked up");
  EXPECT_EQ(lineOf(resolveUdpAddr("tcp", ":1").err), "unknown network tcp");
}

}  // namespace
}  // namespace probe
