// The network lab: throwaway network namespaces joined into a small Ethernet segment, the
// program under test started inside them, and peers that record its probe and answer it.
//
// Everything here is torn down by ~Lab(): every process living in the lab's namespaces is
// killed and reaped, however the test ended. The namespaces are held only by file descriptors
// of the test process and by the processes inside them, so nothing outlives the lab.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lab {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

inline constexpr uint16_t kProbePort = 54321;    // the probe goes here; peers listen on it
inline constexpr uint16_t kProgramPort = 54322;  // the program's own port
inline constexpr size_t kMaxDatagram = 256;

// What differs between the native build and the Windows build under Wine.
struct Profile {
  std::string name;
  std::string recv_call;               // system call named in the receive error line
  std::string too_long;                // cause of an oversized datagram
  std::string bind_cause;              // cause when the port is taken
  Millis startup;                      // command started until its probe (or socket) shows
  Millis step;                         // a reply until its line shows; a signal until the exit
  std::vector<int> interrupt_signals;  // signals that must end the program with status 2
  bool signal_group;                   // deliver them to the whole process group
  bool traceable;                      // the command is a native process strace can follow
  // The terminal shows a screen the platform redraws rather than the bytes written: Wine's
  // console wraps each write in cursor hide/show sequences, sends LF as CR LF, and moves the
  // cursor for TAB and CR.
  bool terminal_redrawn;
};

const Profile* FindProfile(std::string_view name);
const Profile& CurrentProfile();
const std::vector<std::string>& ProgramCommand();
void Configure(const Profile& profile, std::vector<std::string> command);
// Path of the lab-no-ipv6 helper that hides IPv6 sockets from a command.
std::string NoIpv6Helper();
// Whether an executable of that name is on PATH.
bool OnPath(const std::string& name);

// Registers a plain test, like TEST(suite, name), for only the profiles `applies` accepts. It is
// registered once main has chosen the profile, so under any other profile the test does not
// exist at all: a case that can never run there is neither listed nor skipped.
//
//   LAB_TEST_WHERE(&Profile::traceable, SystemCalls, SendPrecedesFirstReceive) { ... }
#define LAB_TEST_WHERE(applies, suite, name)                                                    \
  class suite##_##name##_LabTest : public ::testing::Test {                                     \
   public:                                                                                      \
    void TestBody() override;                                                                   \
  };                                                                                            \
  [[maybe_unused]] const bool suite##_##name##_lab_registered =                                 \
      ::lab::AddProfileTest(applies, #suite, #name, __FILE__, __LINE__,                         \
                            []() -> ::testing::Test* { return new suite##_##name##_LabTest; }); \
  void suite##_##name##_LabTest::TestBody()

bool AddProfileTest(std::function<bool(const Profile&)> applies, const char* suite,
                    const char* name, const char* file, int line, ::testing::Test* (*make)());
// Registers the LAB_TEST_WHERE tests that apply to the current profile; main calls it once,
// after Configure.
void RegisterProfileTests();

// The line written when an oversized datagram arrives; `dual_stack` selects [::] or 0.0.0.0.
std::string TooLongLine(bool dual_stack = true);
// The line written when the port is taken.
std::string BindFailedLine();

// Renders bytes for failure messages: printable ASCII as is, everything else as \xNN.
std::string Escape(std::string_view bytes);

// The machine cannot host the lab (not root, no `ip`, no network namespaces).
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The lab itself broke; reported as a test failure.
struct LabError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An anonymous network namespace, alive while this object (or a process in it) is.
class NetNs {
 public:
  NetNs();
  int fd() const { return fd_.get(); }
  // The namespace's identity, as /proc/<pid>/ns/net of a process inside it shows.
  std::pair<dev_t, ino_t> Id() const;
  // A path `ip ... netns PATH` accepts.
  std::string Path() const;
  // Runs `ip -batch -` inside the namespace with these commands.
  void Ip(const std::string& batch) const;
  // Writes a per-namespace sysctl ("net/ipv6/bindv6only") from a child inside the namespace.
  void Sysctl(const std::string& key, const std::string& value) const;
  // Makes a socket that belongs to this namespace.
  Fd Socket(int domain, int type, int protocol = 0) const;
  // An IPv4 UDP socket bound to 0.0.0.0:port, non-blocking, reporting IP_PKTINFO.
  Fd Udp(uint16_t port) const;

 private:
  Fd fd_;
};

struct Datagram {
  std::string payload;
  sockaddr_in from{};
  in_addr to{};  // destination address of the IP header
};

// A namespace with an address on the segment. A peer also listens on kProbePort.
struct Host {
  std::string name;
  in_addr addr{};
  NetNs ns;
  Fd listener;  // bound to kProbePort on peers, empty otherwise
  std::vector<Datagram> received;
  // Sends a reply to the program from the listener socket.
  void Reply(std::string_view payload) const;
};

in_addr Ipv4(const char* dotted);
std::string Str(in_addr a);
void SendTo(int fd, in_addr to, uint16_t port, std::string_view payload);

enum class Output { kFile, kPipe, kTerminal };

struct SpawnOptions {
  Output output = Output::kFile;
  std::vector<std::string> prefix;  // put in front of the command (lab-no-ipv6, strace, ...)
  std::vector<std::string> env;     // NAME=value added to the environment
};

inline SpawnOptions WithOutput(Output output) {
  SpawnOptions o;
  o.output = output;
  return o;
}

// One started command. It, and whatever it started, is killed when the lab ends.
class Program {
 public:
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  bool exited() const { return exited_; }
  bool exited_normally() const { return exited_ && code_ == CLD_EXITED; }
  int exit_status() const { return status_; }  // exit code, or signal number
  // Closes the lab's end of standard output (pipe only): the reader is gone.
  void CloseOutput();
  // Exit state, standard output and standard error, for failure messages.
  std::string Describe() const;

 private:
  friend class Lab;
  void Pump();
  std::vector<std::string> args_;  // as started, prefix included
  pid_t pid_ = -1;
  Output output_ = Output::kFile;
  Fd out_fd_;     // read end: pipe, pty master or the file
  Fd pty_slave_;  // held open so the terminal never hangs up under us
  Fd err_fd_;
  bool out_open_ = true;
  bool err_open_ = true;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int code_ = 0;
  int status_ = 0;
};

enum class Topology {
  kSegment,       // switch, client, peers (and optionally a stranger) on 198.18.0.0/24
  kLoopbackOnly,  // a client namespace with only loopback: no route for the probe
};

struct LabOptions {
  Topology topology = Topology::kSegment;
  int peers = 2;
  bool stranger = false;  // a host on the segment that is no peer (198.18.0.9)
  // The client namespace makes IPv6 sockets IPv6-only unless told otherwise
  // (net.ipv6.bindv6only=1), as some hosts are set up.
  bool ipv6_only_default = false;
};

class Lab {
 public:
  static const in_addr kClientAddr;  // 198.18.0.1

  explicit Lab(LabOptions options = {});
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const NetNs& client() const { return *client_; }
  Host& peer(size_t i) { return *peers_.at(i); }
  std::vector<std::unique_ptr<Host>>& peers() { return peers_; }
  Host& stranger() { return *stranger_; }

  Program& Start(const SpawnOptions& options = {});

  // Pumps every socket and output until pred() holds or the timeout passes.
  bool WaitFor(const std::function<bool()>& pred, Millis timeout);
  void Idle(Millis d) {
    WaitFor([] { return false; }, d);
  }
  // The waits below fail saying what was awaited, for how long, and what was seen instead.
  //
  // Until the probe reached every peer (or the program ended).
  testing::AssertionResult WaitProbe(Program& p);
  // Until the program has a UDP socket on kProgramPort (for namespaces no probe leaves).
  testing::AssertionResult WaitListening(Program& p);
  // Until at least `bytes` of standard output have shown (or the program ended).
  testing::AssertionResult WaitOutput(Program& p, size_t bytes);
  testing::AssertionResult WaitExit(Program& p, std::optional<Millis> timeout = std::nullopt);
  // Delivers a signal as the profile says (group or process).
  void Signal(Program& p, int sig);

  // Every process living in one of the lab's namespaces (never the test process itself).
  std::vector<pid_t> Processes() const;
  // Identities of the lab's namespaces, for looking for processes left in them.
  std::vector<std::pair<dev_t, ino_t>> NamespaceIds() const;

 private:
  void BuildSegment(const LabOptions& options);
  void CheckSegment();
  void PumpAll(Millis max_wait);
  void Teardown();

  std::unique_ptr<NetNs> switch_;
  std::unique_ptr<NetNs> client_;
  std::vector<std::unique_ptr<Host>> peers_;
  std::unique_ptr<Host> stranger_;
  std::list<Program> programs_;
};

// Which UDP socket families /proc shows for the program's port: {ipv4, ipv6}.
std::pair<bool, bool> ProgramSockets(pid_t pid);
// A counter from /proc/<pid>/net/snmp, e.g. ("Icmp", "InDestUnreachs").
long SnmpCounter(pid_t pid, const std::string& group, const std::string& name);
// Every process whose network namespace is one of `ids` (never the test process itself).
std::vector<pid_t> ProcessesIn(const std::vector<std::pair<dev_t, ino_t>>& ids);
// "pid (comm) cmdline" for failure messages.
std::string DescribeProcess(pid_t pid);

bool InCi();

// Every peer received exactly one datagram and it is the probe: "hello" from
// 198.18.0.1:54322 to 255.255.255.255:54321.
testing::AssertionResult OneProbeEach(Lab& lab);

// Builds a lab into `var`; where the machine can't host one the test is skipped, or fails
// under CI=true so the lab can never quietly stop running.
#define LAB_BUILD(var, ...)                                                                  \
  std::unique_ptr<::lab::Lab> var;                                                           \
  do {                                                                                       \
    std::string lab_unavailable_;                                                            \
    try {                                                                                    \
      var = std::make_unique<::lab::Lab>(__VA_ARGS__);                                       \
    } catch (const ::lab::Unavailable& e) {                                                  \
      lab_unavailable_ = e.what();                                                           \
    }                                                                                        \
    if (!lab_unavailable_.empty()) {                                                         \
      if (::lab::InCi()) FAIL() << "network lab unavailable under CI: " << lab_unavailable_; \
      GTEST_SKIP() << "network lab unavailable: " << lab_unavailable_;                       \
    }                                                                                        \
  } while (0)

}  // namespace lab
