// How a run starts, survives and ends: port taken, no route, ICMP errors, signals, standard
// output going away, and the lab ending every process a run left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lab.h"

namespace lab {
namespace {

struct Holder {
  const char* name;
  int family;
  const char* address;
};
void PrintTo(const Holder& c, std::ostream* os) { *os << c.name; }

class PortTaken : public testing::TestWithParam<Holder> {};

// Whatever holds the port, opening fails with one line, a clean exit and no probe.
TEST_P(PortTaken, BindFailsWithOneLineAndNoProbe) {
  LAB_BUILD(lab, LabOptions{.peers = 2});
  const Holder& h = GetParam();
  Fd holder = lab->client().Socket(h.family, SOCK_DGRAM);
  int rc;
  if (h.family == AF_INET6) {
    int off = 0;
    setsockopt(holder.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(kProgramPort);
    inet_pton(AF_INET6, h.address, &a.sin6_addr);
    rc = bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kProgramPort);
    a.sin_addr = Ipv4(h.address);
    rc = bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ASSERT_EQ(rc, 0) << "lab could not take the port: " << std::strerror(errno);

  Program& p = lab->Start();
  ASSERT_TRUE(lab->WaitExit(p, CurrentProfile().startup)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
  EXPECT_EQ(p.out(), BindFailedLine());
  lab->Idle(500ms);
  for (auto& peer : lab->peers()) {
    EXPECT_TRUE(peer->received.empty()) << peer->name << " got " << peer->received.size()
                                        << " datagrams from a run that could not open";
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, PortTaken,
                         testing::Values(Holder{"Ipv4Wildcard", AF_INET, "0.0.0.0"},
                                         Holder{"Ipv6DualStackWildcard", AF_INET6, "::"},
                                         Holder{"Ipv4SegmentAddress", AF_INET, "198.18.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortTaken, SecondCopyFailsWhileTheFirstKeepsWorking) {
  LAB_BUILD(lab, LabOptions{.peers = 2});
  Program& first = lab->Start();
  ASSERT_TRUE(lab->WaitProbe(first)) << first.Describe();
  Program& second = lab->Start();
  ASSERT_TRUE(lab->WaitExit(second, CurrentProfile().startup)) << second.Describe();
  EXPECT_TRUE(second.exited_normally() && second.exit_status() == 0) << second.Describe();
  EXPECT_EQ(second.out(), BindFailedLine());

  lab->peer(1).Reply("still here");
  ASSERT_TRUE(lab->WaitOutput(first, 11)) << first.Describe();
  lab->Idle(500ms);
  EXPECT_TRUE(OneProbeEach(*lab)) << "the second copy must send nothing";
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(first)) << first.Describe();
  EXPECT_EQ(first.out(), "still here\n" + TooLongLine());
}

// With nowhere to send the probe, the run goes on and still shows what arrives.
TEST(NoRoute, FailedProbeIsSilentAndReceivingGoesOn) {
  LAB_BUILD(lab, LabOptions{.topology = Topology::kLoopbackOnly});
  Program& p = lab->Start();
  ASSERT_TRUE(lab->WaitListening(p)) << p.Describe();
  lab->Idle(300ms);
  ASSERT_FALSE(p.exited()) << p.Describe();
  EXPECT_EQ(p.out(), "");

  Fd local = lab->client().Udp(0);
  const in_addr loopback = Ipv4("127.0.0.1");
  SendTo(local.get(), loopback, kProgramPort, "over loopback");
  ASSERT_TRUE(lab->WaitOutput(p, 14)) << p.Describe();
  SendTo(local.get(), loopback, kProgramPort, "");
  ASSERT_TRUE(lab->WaitOutput(p, 15)) << p.Describe();
  SendTo(local.get(), loopback, kProgramPort, std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
  EXPECT_EQ(p.out(), "over loopback\n\n" + TooLongLine());
}

uint16_t Checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (len % 2) sum += static_cast<uint32_t>(data[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

// A port-unreachable report about the probe, as a peer with nothing on 54321 would send:
// ICMP header, then the probe's IP header and the first 8 bytes of its UDP header.
std::vector<uint8_t> PortUnreachableForProbe() {
  std::vector<uint8_t> m(8 + 20 + 8, 0);
  m[0] = 3;  // destination unreachable
  m[1] = 3;  // port unreachable
  uint8_t* ip = m.data() + 8;
  ip[0] = 0x45;
  Put16(ip + 2, 20 + 8 + 5);
  Put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  in_addr src = Lab::kClientAddr, dst = Ipv4("255.255.255.255");
  std::memcpy(ip + 12, &src, 4);
  std::memcpy(ip + 16, &dst, 4);
  Put16(ip + 10, Checksum(ip, 20));
  uint8_t* udp = ip + 20;
  Put16(udp, kProgramPort);
  Put16(udp + 2, kProbePort);
  Put16(udp + 4, 8 + 5);
  Put16(m.data() + 2, Checksum(m.data(), m.size()));
  return m;
}

// What this proves is only that the run survives a real port-unreachable report about its
// probe reaching the client's stack. Linux tells an unconnected UDP socket of such a report
// only when asked (IP_RECVERR), so natively this fails only for a program that asks or connects
// its socket; and Wine turns no such report into a failed receive. Whether the program switched
// Windows' reporting off (SIO_UDP_CONNRESET) is proven by the Windows-side test of that call.
TEST(IcmpError, RunSurvivesAPortUnreachableReportReachingTheClient) {
  RecordProperty("proves",
                 "the run survives a port-unreachable report reaching the client's stack; "
                 "not that Windows' reporting is off (a Windows-side test of WSAIoctl does)");
  std::cout << "[   NOTE   ] proves the run survives a port-unreachable report reaching the "
               "client; whether Windows' reporting is off is proven by a Windows-side test\n";
  LAB_BUILD(lab, LabOptions{.peers = 2});
  Program& p = lab->Start();
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();

  const long before = SnmpCounter(p.pid(), "Icmp", "InDestUnreachs");
  ASSERT_GE(before, 0) << "no Icmp InDestUnreachs counter in /proc/" << p.pid() << "/net/snmp";
  Fd raw = lab->peer(0).ns.Socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  auto report = PortUnreachableForProbe();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = Lab::kClientAddr;
  ASSERT_EQ(sendto(raw.get(), report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to),
            static_cast<ssize_t>(report.size()))
      << std::strerror(errno);
  // The client's stack counted it, so the program's socket had its chance to see it.
  ASSERT_TRUE(lab->WaitFor([&] { return SnmpCounter(p.pid(), "Icmp", "InDestUnreachs") > before; },
                           CurrentProfile().step))
      << "the forged report never reached the client namespace";
  lab->Idle(200ms);
  ASSERT_FALSE(p.exited()) << p.Describe();

  lab->peer(1).Reply("after the report");
  ASSERT_TRUE(lab->WaitOutput(p, 17)) << p.Describe();
  EXPECT_EQ(p.out(), "after the report\n");
  EXPECT_FALSE(p.exited()) << p.Describe();
}

struct Interrupt {
  const char* name;
  int signal;
  int replies_before;
};
void PrintTo(const Interrupt& c, std::ostream* os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<Interrupt> {};

// Ctrl+C (or Ctrl+\) while waiting: status 2 at once and nothing more written.
TEST_P(Interrupted, EndsAtOnceWithStatusTwoWritingNothing) {
  const Interrupt& c = GetParam();
  LAB_BUILD(lab, LabOptions{.peers = 1});
  Program& p = lab->Start();
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  std::string want;
  for (int i = 0; i < c.replies_before; ++i) {
    std::string line = "reply " + std::to_string(i);
    lab->peer(0).Reply(line);
    want += line + "\n";
    ASSERT_TRUE(lab->WaitOutput(p, want.size())) << p.Describe();
  }
  lab->Idle(100ms);
  lab->Signal(p, c.signal);
  ASSERT_TRUE(lab->WaitExit(p)) << "still running after " << strsignal(c.signal) << "\n"
                                << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 2) << p.Describe();
  EXPECT_EQ(p.out(), want);
}

// Only the signals the profile says interrupt the program: the list is made when InitGoogleTest
// expands it, after main chose the profile.
//
// Ctrl+Break has no case: Wine 8 cannot deliver CTRL_BREAK_EVENT to a program. Its server
// refuses every console event but Ctrl+C, so GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ...)
// fails with error 6 even from inside a working console, and SIGQUIT ends a Wine process with
// status 0 instead of raising the event.
std::vector<Interrupt> InterruptCases() {
  const Interrupt all[] = {
      {"IntBeforeAnyReply", SIGINT, 0},
      {"IntAfterReplies", SIGINT, 2},
      {"QuitAfterReplies", SIGQUIT, 2},
  };
  const auto& sigs = CurrentProfile().interrupt_signals;
  std::vector<Interrupt> cases;
  for (const Interrupt& c : all) {
    if (std::find(sigs.begin(), sigs.end(), c.signal) != sigs.end()) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::ValuesIn(InterruptCases()),
                         [](const auto& info) { return std::string(info.param.name); });
// A profile with no interrupting signal at all has no such case, rather than a failing stub.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Interrupted);

// Nobody reading standard output any more must not kill the program (no SIGPIPE death).
TEST(OutputGone, KeepsReceivingAndStillEndsCleanly) {
  LAB_BUILD(lab, LabOptions{.peers = 1});
  Program& p = lab->Start(WithOutput(Output::kPipe));
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  p.CloseOutput();
  for (int i = 0; i < 3; ++i) lab->peer(0).Reply("into the void " + std::to_string(i));
  lab->Idle(300ms);
  ASSERT_FALSE(p.exited()) << p.Describe();
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
}

// Started with standard output closed, the program must park /dev/null on that slot before it
// opens anything: otherwise its socket takes the slot, and its lines go to the socket (nowhere,
// or out to the network once it is connected). Nothing of that shows on a pipe the program
// never had, so this looks at what does show: the slot itself where the started process is the
// program (a native one), and everywhere the peers, standard error and the run's course.
TEST(OutputGone, ClosedAtStartTheProgramRunsAsUsual) {
  LAB_BUILD(lab, LabOptions{.peers = 1});
  SpawnOptions options;
  options.prefix = {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"};
  Program& p = lab->Start(options);
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  if (CurrentProfile().traceable) {
    for (int fd = 0; fd <= 2; ++fd) {
      char target[128] = {};
      const std::string link = "/proc/" + std::to_string(p.pid()) + "/fd/" + std::to_string(fd);
      ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
      EXPECT_FALSE(std::string_view(target).starts_with("socket:"))
          << "standard descriptor " << fd << " is the program's socket, " << target;
      if (fd == 1) {
        EXPECT_STREQ(target, "/dev/null") << "standard output is not parked there";
      }
    }
  }
  for (int i = 0; i < 3; ++i) lab->peer(0).Reply("nowhere to go " + std::to_string(i));
  lab->Idle(300ms);
  // No line left by the network: the peer holds the probe and nothing else.
  EXPECT_TRUE(OneProbeEach(*lab)) << "lines went out to the network";
  ASSERT_FALSE(p.exited()) << p.Describe();
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
  lab->Idle(200ms);
  EXPECT_TRUE(OneProbeEach(*lab)) << "the error line went out to the network";
  // Nor did the lines, or the error line, move to standard error.
  EXPECT_EQ(p.err().find("nowhere to go"), std::string::npos) << p.Describe();
  EXPECT_EQ(p.err().find("read udp"), std::string::npos) << p.Describe();
}

// However a run ends, nothing it started outlives the lab: here a helper that left the
// program's session (as a wineserver does), and a test that throws midway with everything still
// running. The lab kills every process in its namespaces, not just the ones it started.
TEST(Teardown, EndsEveryProcessInTheLabsNamespaces) {
  struct Midway : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  std::vector<std::pair<dev_t, ino_t>> ids;
  std::vector<pid_t> inside;
  try {
    LAB_BUILD(lab, LabOptions{.peers = 1});
    SpawnOptions options;
    options.prefix = {"/bin/sh", "-c", "setsid sleep 600 </dev/null & exec \"$@\"", "sh"};
    Program& p = lab->Start(options);
    ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
    ids = lab->NamespaceIds();
    // The helper is there to be ended: in a session of its own, out of the program's group.
    const auto helper = [&] {
      inside = lab->Processes();
      return std::any_of(inside.begin(), inside.end(),
                         [&](pid_t pid) { return pid != p.pid() && getsid(pid) == pid; });
    };
    ASSERT_TRUE(lab->WaitFor(helper, CurrentProfile().step))
        << "no helper in a session of its own beside the program\n"
        << p.Describe();
    throw Midway("the lab unwinds with the program still waiting for replies");
  } catch (const Midway&) {
  }
  std::string left;
  for (pid_t pid : ProcessesIn(ids)) left += "\n  " + DescribeProcess(pid);
  EXPECT_EQ(left, "") << "still in the lab's namespaces after the lab ended";
  for (pid_t pid : inside) {
    EXPECT_NE(kill(pid, 0), 0) << "not reaped: " << DescribeProcess(pid);
  }
}

}  // namespace
}  // namespace lab
