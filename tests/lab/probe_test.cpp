// The probe: one "hello" to the limited broadcast address, on either socket family.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "lab.h"

namespace lab {
namespace {

struct Stack {
  const char* name;
  bool ipv6;  // false: run under lab-no-ipv6, so the program must fall back to IPv4
  // The client namespace has net.ipv6.bindv6only=1: only the program's own IPV6_V6ONLY=0
  // makes its IPv6 socket hear IPv4, and lets its probe out to an IPv4 address.
  bool ipv6_only_default = false;
};
void PrintTo(const Stack& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public testing::TestWithParam<Stack> {
 protected:
  SpawnOptions Options() const {
    SpawnOptions o;
    if (!GetParam().ipv6) o.prefix = {NoIpv6Helper()};
    return o;
  }
};

TEST_P(ProbeTest, OneHelloReachesEveryPeerAndIsNeverRepeated) {
  LAB_BUILD(lab, LabOptions{.peers = 2, .ipv6_only_default = GetParam().ipv6_only_default});
  Program& p = lab->Start(Options());
  ASSERT_TRUE(lab->WaitProbe(p)) << "no probe at every peer\n" << p.Describe();

  // The family /proc shows proves which socket the program ended up with.
  auto [v4, v6] = ProgramSockets(p.pid());
  if (GetParam().ipv6) {
    EXPECT_TRUE(v6 && !v4) << "want one dual-stack IPv6 socket; ipv4=" << v4 << " ipv6=" << v6;
  } else {
    EXPECT_TRUE(v4 && !v6) << "want one IPv4 socket; ipv4=" << v4 << " ipv6=" << v6;
  }

  // Receiving must not trigger another probe, and neither must time.
  lab->peer(0).Reply("one");
  ASSERT_TRUE(lab->WaitOutput(p, 4)) << p.Describe();
  lab->peer(1).Reply("two");
  ASSERT_TRUE(lab->WaitOutput(p, 8)) << p.Describe();
  lab->Idle(1500ms);
  EXPECT_TRUE(OneProbeEach(*lab));

  lab->peer(1).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
  EXPECT_EQ(p.out(), "one\ntwo\n" + TooLongLine(GetParam().ipv6));
  lab->Idle(200ms);
  EXPECT_TRUE(OneProbeEach(*lab));
}

INSTANTIATE_TEST_SUITE_P(Stacks, ProbeTest,
                         testing::Values(Stack{"DualStack", true},
                                         Stack{"DualStackWhereIpv6OnlyIsTheDefault", true, true},
                                         Stack{"Ipv4Fallback", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The receive may only begin once the probe is out, so a reply can never race it; and each
// line goes out in one write. Seen from the system calls, so only where the command is a native
// process strace can follow; other profiles have no such test.
LAB_TEST_WHERE(&Profile::traceable, SystemCalls, SendPrecedesFirstReceiveAndEachLineIsOneWrite) {
  if (!OnPath("strace")) {
    if (InCi()) FAIL() << "strace is not installed, and CI must run this test";
    GTEST_SKIP() << "strace is not installed";
  }
  LAB_BUILD(lab, LabOptions{.peers = 1});
  std::string trace =
      (std::filesystem::temp_directory_path() / ("lab-strace-" + std::to_string(getpid())))
          .string();
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::remove(path.c_str()); }
  } cleanup{trace};
  SpawnOptions o;
  o.prefix = {"strace",
              "-f",
              "-qq",
              "-o",
              trace,
              "-e",
              "trace=sendto,sendmsg,sendmmsg,recvfrom,recvmsg,recvmmsg,write",
              "--"};
  // LeakSanitizer cannot run under ptrace; it would turn a clean exit into a failure.
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  Program& p = lab->Start(o);
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  lab->peer(0).Reply("traced\nline");
  ASSERT_TRUE(lab->WaitOutput(p, 12)) << p.Describe();
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();

  std::ifstream in(trace);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::regex call(R"(^\d+\s+(send|recv)(to|from|msg|mmsg)\()");
  std::string line, first_send, first_recv;
  int order = 0, send_at = -1, recv_at = -1;
  for (std::stringstream lines(ss.str()); std::getline(lines, line); ++order) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    if (m[1] == "send" && send_at < 0) send_at = order, first_send = line;
    if (m[1] == "recv" && recv_at < 0) recv_at = order, first_recv = line;
  }
  ASSERT_GE(send_at, 0) << "no send traced:\n" << ss.str();
  ASSERT_GE(recv_at, 0) << "no receive traced:\n" << ss.str();
  EXPECT_LT(send_at, recv_at) << "first receive:\n"
                              << first_recv << "\nfirst send:\n"
                              << first_send;
  EXPECT_NE(first_send.find("255.255.255.255"), std::string::npos) << first_send;
  // A line is one write, or lines from a reader's view could tear.
  EXPECT_TRUE(
      std::regex_search(ss.str(), std::regex(R"(write\(1, "traced\\nline\\n", 12\)\s+= 12)")))
      << "the line was not written in one call:\n"
      << ss.str();
}

}  // namespace
}  // namespace lab
