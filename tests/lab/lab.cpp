/*
 * Builds throwaway Linux network labs for integration tests and runs the program under test inside
 * them. A Lab is a set of network namespaces: the client, and unless only loopback is asked for, a
 * switch whose bridge joins the client, the peers and an optional stranger over veth pairs
 * configured through `ip -batch`. Start runs the program in the client namespace with its standard
 * output going to a file, pipe or pseudo-terminal. The Wait methods loop on PumpAll, which polls,
 * drains every peer socket into Host::received, and lets Program::Pump collect output and notice
 * exit. The chosen Profile supplies expected error texts and time limits, and Teardown kills
 * whatever is still running in the lab's namespaces.
 */
#include "lab.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lab {
namespace {

// A Windows build under Wine, at the pace its machine allows: Wine's error texts (it has none
// for Winsock's codes), Ctrl+C alone, no process strace can follow, a console it redraws.
Profile WineProfile(std::string name, Millis startup, Millis step) {
  // Only the name and the two time limits differ between Wine profiles; signal_group stays true as
  // for posix, so Signal sends to the program's whole process group.
  return {
      .name = std::move(name),
      .recv_call = "wsarecvfrom",
      .too_long = "winapi error #10040",
      .bind_cause = "winapi error #10048",
      .startup = startup,
      .step = step,
      .interrupt_signals = {SIGINT},
      .signal_group = true,
      .traceable = false,
      .terminal_redrawn = true,
  };
}

// The first entry is the default that g_profile points at until Configure; FindProfile looks
// entries up by name.
const Profile kProfiles[] = {
    {
        .name = "posix",
        .recv_call = "recvmsg",
        .too_long = "Message too long",
        .bind_cause = "Address already in use",
        .startup = 10s,
        .step = 5s,
        .interrupt_signals = {SIGINT, SIGQUIT},
        .signal_group = true,
        .traceable = true,
        .terminal_redrawn = false,
    },
    WineProfile("wine", 30s, 15s),
    // The i686 executable under 32-bit Wine in an emulated machine (QEMU's TCG, tests/vm):
    // every instruction emulated, so starting takes several times as long.
    WineProfile("wine-i686", 180s, 60s),
};

// Points into kProfiles by default, or at whatever profile Configure was given, so that profile
// must outlive the tests.
const Profile* g_profile = &kProfiles[0];
// Appended after a SpawnOptions prefix by Start; while it is empty, constructing a Lab throws.
std::vector<std::string> g_command;

// Reads errno when called, so it must come before any call that could change it; Errno("fork")
// gives "fork: " followed by the system's text.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Inode of the namespace the test process started in: no child may run a command there.
ino_t HostNetNsInode() {
  // Computed once, on the first call; Configure makes that call so the inode is taken while this
  // thread is still in the host namespace. A failed stat leaves 0, which ChildEnterNamespace
  // refuses.
  static const ino_t inode = [] {
    struct stat st {};
    if (stat("/proc/self/ns/net", &st) != 0) return ino_t{0};
    return st.st_ino;
  }();
  return inode;
}

// In a forked child: report and leave without running anything.
[[noreturn]] void ChildFail(const char* what) {
  // errno is copied before any write can overwrite it.
  int e = errno;
  const char* why = std::strerror(e);
  (void)!write(STDERR_FILENO, "lab child: ", 11);
  (void)!write(STDERR_FILENO, what, std::strlen(what));
  (void)!write(STDERR_FILENO, ": ", 2);
  (void)!write(STDERR_FILENO, why, std::strlen(why));
  (void)!write(STDERR_FILENO, "\n", 1);
  // _exit skips the atexit handlers and stdio buffers inherited from the parent; any non-zero
  // status makes the parent's checks fail.
  _exit(127);
}

// In a forked child: move into `ns_fd` and prove we are no longer in the host's namespace.
void ChildEnterNamespace(int ns_fd) {
  // Fails unless `ns_fd` refers to a network namespace.
  if (setns(ns_fd, CLONE_NEWNET) != 0) ChildFail("setns");
  struct stat st {};
  if (stat("/proc/thread-self/ns/net", &st) != 0) ChildFail("stat netns");
  // An unknown host inode (0) counts as unproven, so the child refuses to go on; errno is set so
  // ChildFail has a reason to print.
  if (HostNetNsInode() == 0 || st.st_ino == HostNetNsInode()) {
    errno = EPERM;
    ChildFail("still in the host network namespace");
  }
}

// Forks a child that dies with the lab, its standard error on `err_fd`, inside the namespace.
// Returns in both, as fork does.
pid_t ForkInto(int ns_fd, int err_fd) {
  // Taken before fork so the child can tell whether its parent is still the one that forked it.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw LabError(Errno("fork"));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal will never arrive; a changed
    // parent pid catches that case.
    if (getppid() != parent) _exit(127);
    // Standard error is redirected first, so a failure to enter the namespace is reported on
    // `err_fd`.
    dup2(err_fd, STDERR_FILENO);
    ChildEnterNamespace(ns_fd);
  }
  // The child gets 0 here and carries on in the caller, which must exec or _exit.
  return pid;
}

// Switches this thread into a namespace for the lifetime of the object.
class InNamespace {
 public:
  // The current namespace is opened before switching, as the way back for the destructor.
  explicit InNamespace(int ns_fd) : self_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (!self_) throw LabError(Errno("open own netns"));
    if (setns(ns_fd, CLONE_NEWNET) != 0) throw LabError(Errno("setns"));
  }
  ~InNamespace() {
    // Staying in a lab namespace would make later host-side steps run in the wrong place.
    if (setns(self_.get(), CLONE_NEWNET) != 0) std::abort();
  }
  // A copy would switch back twice.
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  Fd self_;
};

// Keeps the descriptor's other status flags and adds O_NONBLOCK.
void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw LabError(Errno("fcntl"));
}

// Waits for a direct child with a deadline; kills it if it overstays. Returns the wait status.
int ReapWithin(pid_t pid, Millis timeout) {
  // Polls every 2 ms instead of blocking, so the deadline holds; a 10 s limit is about 5000
  // checks.
  auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // r == 0 means the child is still running; an interrupted wait is retried.
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The blocking wait after SIGKILL keeps a killed child from staying a zombie; a timeout and
      // an error both give -1, which callers treat as failure.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Reads whatever is available; returns false at end of file.
bool ReadAvailable(int fd, std::string& into) {
  // Reads until EAGAIN, so the descriptor must be non-blocking or this blocks once the data runs
  // out.
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return false;  // EIO from a hung-up terminal, etc.
  }
}

// Drains the peer's socket without blocking, recording payload, sender and, from the IP_PKTINFO
// control message that NetNs::Udp enables, the destination address; hosts without a listener are
// skipped.
void ReadHost(Host& h) {
  if (!h.listener) return;
  for (;;) {
    char buf[65536];
    char control[256];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Any error except EINTR, EAGAIN included, ends the drain.
    ssize_t n = recvmsg(h.listener.get(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Datagram d;
    d.payload.assign(buf, static_cast<size_t>(n));
    d.from = from;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // ipi_addr is the destination in the IP header, which is how OneProbeEach can tell a
        // broadcast; without the control message `to` stays zeroed.
        d.to = info.ipi_addr;
      }
    }
    h.received.push_back(std::move(d));
  }
}

// /proc/PID/net shows the tables of that process's network namespace; a file that cannot be opened
// gives empty text.
std::string ProcNet(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether a /proc/net/udp{,6} table has a socket bound to kProgramPort.
bool HasProgramPort(const std::string& table) {
  // The second field is the local address as hex ADDR:PORT, with the port in four uppercase hex
  // digits, so 54322 appears as D432; that literal must change together with kProgramPort.
  std::stringstream lines(table);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::stringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    // rfind, because IPv6 addresses in udp6 are longer hex strings but still end in ":PORT".
    auto colon = local.rfind(':');
    if (colon != std::string::npos && local.substr(colon + 1) == "D432") return true;
  }
  return false;
}

}  // namespace

// Returns a pointer into kProfiles, or null for an unknown name.
const Profile* FindProfile(std::string_view name) {
  for (const Profile& p : kProfiles) {
    if (p.name == name) return &p;
  }
  return nullptr;
}
const Profile& CurrentProfile() { return *g_profile; }
const std::vector<std::string>& ProgramCommand() { return g_command; }
// Keeps only the address of `profile`; the HostNetNsInode call fixes the host inode before any
// thread changes namespace.
void Configure(const Profile& profile, std::vector<std::string> command) {
  g_profile = &profile;
  g_command = std::move(command);
  HostNetNsInode();
}
std::string NoIpv6Helper() { return LAB_NO_IPV6_HELPER; }

// Falls back to a default list when PATH is unset; empty entries are skipped rather than taken as
// the current directory.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

namespace {

// A test waiting for the profile to be known; `applies` decides whether it is registered.
struct ProfileTest {
  std::function<bool(const Profile&)> applies;
  const char* suite;
  const char* name;
  const char* file;
  int line;
  testing::Test* (*make)();
};

// A function-local static, so tests can be queued from static initializers in other files whatever
// order those run in.
std::vector<ProfileTest>& ProfileTests() {
  static std::vector<ProfileTest> tests;
  return tests;
}

}  // namespace

// Only queues the test and returns true; nothing reaches the test framework before
// RegisterProfileTests.
bool AddProfileTest(std::function<bool(const Profile&)> applies, const char* suite,
                    const char* name, const char* file, int line, testing::Test* (*make)()) {
  ProfileTests().push_back({std::move(applies), suite, name, file, line, make});
  return true;
}

// Must run after Configure, because each predicate is checked against CurrentProfile, and before
// the tests are run.
void RegisterProfileTests() {
  for (const ProfileTest& t : ProfileTests()) {
    if (!t.applies(CurrentProfile())) continue;
    testing::RegisterTest(t.suite, t.name, nullptr, nullptr, t.file, t.line, t.make);
  }
}

// For example, posix with dual_stack gives "read udp [::]:54322: recvmsg: Message too long\n".
std::string TooLongLine(bool dual_stack) {
  return std::string("read udp ") + (dual_stack ? "[::]" : "0.0.0.0") +
         ":54322: " + CurrentProfile().recv_call + ": " + CurrentProfile().too_long + "\n";
}
// Under the wine profiles this is "listen udp :54322: bind: winapi error #10048\n".
std::string BindFailedLine() {
  return "listen udp :54322: bind: " + CurrentProfile().bind_cause + "\n";
}

// Keeps printable ASCII except backslash and quote and writes every other byte as \xNN, so "a\n"
// becomes "a\x0a" in quotes and the output is unambiguous; eight bytes hold "\xff" and its
// terminator.
std::string Escape(std::string_view bytes) {
  std::string s = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s + "\"";
}

// Only the exact value "true" counts.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// The self-move check keeps Reset from closing the descriptor it is about to take.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) Reset(o.Release());
  return *this;
}
// Any descriptor held (a negative value means none) is closed before the new one is taken.
void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// Throws on anything inet_pton rejects, so a typo in an address fails loudly.
in_addr Ipv4(const char* dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted, &a) != 1) throw LabError(std::string("bad address ") + dotted);
  return a;
}
// Falls back to "?" if conversion fails.
std::string Str(in_addr a) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

// A UDP send goes whole or not at all; anything short of the full payload is thrown as a failure.
void SendTo(int fd, in_addr to, uint16_t port, std::string_view payload) {
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr = to;
  dst.sin_port = htons(port);
  ssize_t n =
      sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  if (n != static_cast<ssize_t>(payload.size())) {
    throw LabError(Errno("sendto " + Str(to) + ":" + std::to_string(port) + " (" +
                         std::to_string(payload.size()) + " bytes)"));
  }
}

// Replies always go to the client's address at the program's port, sent from the peer's listener
// so they come from kProbePort.
void Host::Reply(std::string_view payload) const {
  if (!listener) throw LabError(name + " has no socket to reply from");
  SendTo(listener.get(), Lab::kClientAddr, kProgramPort, payload);
}

// unshare moves only this thread into a fresh namespace; the new namespace is opened, then the
// thread goes back. The new namespace has no process in it, so fd_ is what keeps it alive.
NetNs::NetNs() {
  Fd self(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!self) throw Unavailable(Errno("open /proc/thread-self/ns/net"));
  if (unshare(CLONE_NEWNET) != 0) {
    throw Unavailable(Errno("unshare(CLONE_NEWNET) (needs root or CAP_SYS_ADMIN)"));
  }
  fd_.Reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  // errno is kept across setns so the check below reports why the open failed.
  int saved = errno;
  // Staying in the new namespace would put later host-side steps in the wrong place.
  if (setns(self.get(), CLONE_NEWNET) != 0) std::abort();
  errno = saved;
  if (!fd_) throw LabError(Errno("open new netns"));
}

// A namespace is identified by device and inode, compared with stat results of /proc/PID/ns/net in
// ProcessesIn and Teardown.
std::pair<dev_t, ino_t> NetNs::Id() const {
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) throw LabError(Errno("fstat netns"));
  return {st.st_dev, st.st_ino};
}

// Names fd_ through this process's pid, so the path stays valid in a forked child that execs ip,
// as long as this process holds fd_; BuildSegment passes it to ip as a veth end's namespace.
std::string NetNs::Path() const {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_.get());
}

void NetNs::Ip(const std::string& batch) const {
  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw LabError(Errno("pipe"));
  // The pipes are close-on-exec; dup2 clears that flag on the copy, so only the child's standard
  // input survives exec.
  Fd in_r(in[0]), in_w(in[1]), err_r(err[0]), err_w(err[1]);
  const pid_t pid = ForkInto(fd_.get(), err_w.get());
  if (pid == 0) {
    dup2(in_r.get(), STDIN_FILENO);
    execlp("ip", "ip", "-batch", "-", static_cast<char*>(nullptr));
    ChildFail("exec ip");
  }
  // The parent drops its copies of the child's ends, so only ip holds them.
  in_r.Reset();
  err_w.Reset();
  // A batch is far smaller than a pipe buffer, so this cannot block.
  (void)!write(in_w.get(), batch.data(), batch.size());
  // Closing the write end ends ip's input, so it finishes the batch and exits.
  in_w.Reset();
  int status = ReapWithin(pid, 10s);
  std::string errors;
  // Standard error is read only after exit, non-blocking, taking whatever is buffered.
  SetNonBlocking(err_r.get());
  ReadAvailable(err_r.get(), errors);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Unavailable("ip -batch failed: " + errors + "while running:\n" + batch);
  }
}

// For example key "net/ipv6/bindv6only" is written as /proc/sys/net/ipv6/bindv6only by a child
// inside the namespace; exit status 1 means the close failed.
void NetNs::Sysctl(const std::string& key, const std::string& value) const {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw LabError(Errno("pipe"));
  Fd err_r(err[0]), err_w(err[1]);
  // /proc/sys/net shows the namespace of whoever opens it: the child, inside ours.
  const std::string path = "/proc/sys/" + key;
  const pid_t pid = ForkInto(fd_.get(), err_w.get());
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) ChildFail(path.c_str());
    if (write(fd, value.data(), value.size()) != static_cast<ssize_t>(value.size())) {
      ChildFail(path.c_str());
    }
    _exit(close(fd) == 0 ? 0 : 1);
  }
  err_w.Reset();
  const int status = ReapWithin(pid, 10s);
  std::string errors;
  SetNonBlocking(err_r.get());
  ReadAvailable(err_r.get(), errors);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw LabError("cannot set " + key + "=" + value + " in a lab namespace: " + errors);
  }
}

// Only the socket call runs in the namespace; a socket keeps the namespace it was created in after
// the thread switches back. SOCK_CLOEXEC keeps it out of programs the lab executes.
Fd NetNs::Socket(int domain, int type, int protocol) const {
  InNamespace in(fd_.get());
  Fd s(socket(domain, type | SOCK_CLOEXEC, protocol));
  if (!s) throw LabError(Errno("socket"));
  return s;
}

Fd NetNs::Udp(uint16_t port) const {
  Fd s = Socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK);
  int on = 1;
  setsockopt(s.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Room for a full window of replies and the largest datagram.
  int buf = 1 << 20;
  setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    throw LabError(Errno("bind 0.0.0.0:" + std::to_string(port)));
  }
  return s;
}

// Closing the reader makes the program's later writes meet a pipe with no reader.
void Program::CloseOutput() {
  if (output_ != Output::kPipe) throw LabError("only a pipe's reader can go away");
  out_fd_.Reset();
  out_open_ = false;
}

// File output is read with pread from the number of bytes already captured, so nothing is read
// twice and the child's file offset is untouched; a file never reports end, so out_open_ stays
// true. Pipes and terminals are drained until ReadAvailable reports end of file or an error.
void Program::Pump() {
  if (out_open_ && out_fd_) {
    if (output_ == Output::kFile) {
      char buf[65536];
      for (;;) {
        ssize_t n = pread(out_fd_.get(), buf, sizeof buf, static_cast<off_t>(out_.size()));
        if (n <= 0) break;
        out_.append(buf, static_cast<size_t>(n));
      }
    } else if (!ReadAvailable(out_fd_.get(), out_)) {
      out_open_ = false;
    }
  }
  if (err_open_ && err_fd_ && !ReadAvailable(err_fd_.get(), err_)) err_open_ = false;
  if (!exited_ && pid_ > 0) {
    // WNOWAIT keeps the zombie, so the process group id stays reserved until we kill it.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      exited_ = true;
      // si_code tells a normal exit (CLD_EXITED) from death by signal; status_ holds the exit
      // status or the signal number.
      code_ = info.si_code;
      status_ = info.si_status;
      // Recurses at most once, since exited_ is now set.
      Pump();  // what it wrote before exiting
    }
  }
}

// Output is cut to 2048 bytes of stdout and 4096 of stderr, while the stdout size shown is the
// full count; every si_code other than CLD_EXITED is described as a signal.
std::string Program::Describe() const {
  std::string s = "command:";
  for (const auto& a : args_) s += " " + a;
  s += "\nstate: ";
  if (!exited_) {
    s += "running";
  } else if (code_ == CLD_EXITED) {
    s += "exited with status " + std::to_string(status_);
  } else {
    s += std::string("killed by signal ") + strsignal(status_);
  }
  s += "\nstdout (" + std::to_string(out_.size()) + " bytes): " + Escape(out_.substr(0, 2048));
  s += "\nstderr: " + Escape(err_.substr(0, 4096)) + "\n";
  return s;
}

// The client's address on the segment, the same one BuildSegment gives port0; computed during
// static initialization.
const in_addr Lab::kClientAddr = Ipv4("198.18.0.1");

// Order matters: the command and the `ip` tool are checked before any namespace exists, and
// bindv6only is set and checked before any program could start there.
Lab::Lab(LabOptions options) {
  if (ProgramCommand().empty()) {
    throw LabError("no command to test: run as lab_tests [--profile=NAME] -- COMMAND...");
  }
  if (!OnPath("ip")) throw Unavailable("`ip` (iproute2) is not on PATH");
  client_ = std::make_unique<NetNs>();
  if (options.ipv6_only_default) {
    client_->Sysctl("net/ipv6/bindv6only", "1");
    // The setting must be what the program meets: a fresh IPv6 socket there is IPv6-only.
    Fd probe = client_->Socket(AF_INET6, SOCK_DGRAM);
    int v6only = 0;
    socklen_t size = sizeof v6only;
    // A fresh IPv6 socket in the client namespace must report IPV6_V6ONLY as 1, or the setting did
    // not take.
    if (getsockopt(probe.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) != 0 || v6only != 1) {
      throw LabError("net.ipv6.bindv6only=1 did not take in the client namespace");
    }
  }
  if (options.topology == Topology::kLoopbackOnly) {
    client_->Ip("link set lo up\n");
    return;
  }
  BuildSegment(options);
}

void Lab::BuildSegment(const LabOptions& options) {
  switch_ = std::make_unique<NetNs>();
  for (int i = 0; i < options.peers; ++i) {
    auto h = std::make_unique<Host>();
    h->name = "peer" + std::to_string(i + 1);
    h->addr = Ipv4(("198.18.0." + std::to_string(i + 2)).c_str());
    peers_.push_back(std::move(h));
  }
  if (options.stranger) {
    stranger_ = std::make_unique<Host>();
    stranger_->name = "stranger";
    stranger_->addr = Ipv4("198.18.0.9");
  }
  // Every host hangs off the switch's bridge by a veth pair whose far end is created
  // straight inside the host's namespace as eth0.
  struct Port {
    const NetNs* ns;
    std::string addr;
  };
  std::vector<Port> ports{{client_.get(), "198.18.0.1"}};
  for (auto& p : peers_) ports.push_back({&p->ns, Str(p->addr)});
  if (stranger_) ports.push_back({&stranger_->ns, Str(stranger_->addr)});

  // forward_delay 0 lets bridge ports forward at once instead of waiting out the delay.
  std::string sw = "link set lo up\nlink add br0 type bridge forward_delay 0\nlink set br0 up\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    std::string port = "port" + std::to_string(i);
    sw += "link add " + port + " type veth peer name eth0 netns " + ports[i].ns->Path() + "\n";
    sw += "link set " + port + " master br0\nlink set " + port + " up\n";
  }
  // The switch batch runs first, since each host's eth0 exists only once its veth pair is created.
  switch_->Ip(sw);
  for (size_t i = 0; i < ports.size(); ++i) {
    std::string host = "link set lo up\naddr add " + ports[i].addr + "/24 dev eth0\n";
    host += "link set eth0 up\n";
    // Only the client gets a default route: it makes 255.255.255.255 leave by the segment.
    if (i == 0) host += "route add default dev eth0\n";
    ports[i].ns->Ip(host);
  }
  // Only peers listen on kProbePort and are drained by ReadHost; the stranger gets no listener.
  for (auto& p : peers_) p->listener = p->ns.Udp(kProbePort);
  CheckSegment();
}

// Proves broadcasts cross the bridge before the program starts, on a port no peer records.
void Lab::CheckSegment() {
  // The loop rebroadcasts about every 10 ms until every peer and the stranger has seen at least
  // one check, for up to 10 s; `seen`, `checks` and `hosts` share indexes because all follow the
  // order of `hosts`.
  constexpr uint16_t kCheckPort = 54320;
  std::vector<Host*> hosts;
  for (auto& p : peers_) hosts.push_back(p.get());
  if (stranger_) hosts.push_back(stranger_.get());
  std::vector<Fd> checks;
  for (Host* h : hosts) checks.push_back(h->ns.Udp(kCheckPort));
  Fd sender = client_->Udp(0);
  int on = 1;
  setsockopt(sender.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  std::vector<bool> seen(hosts.size(), false);
  auto deadline = Clock::now() + 10s;
  while (!std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) {
    if (Clock::now() >= deadline) throw LabError("broadcasts do not cross the lab's bridge");
    SendTo(sender.get(), Ipv4("255.255.255.255"), kCheckPort, "segment check");
    std::this_thread::sleep_for(10ms);
    for (size_t i = 0; i < checks.size(); ++i) {
      char buf[64];
      while (recv(checks[i].get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) seen[i] = true;
    }
  }
}

Lab::~Lab() { Teardown(); }

// Kills every process in the lab's namespaces, not only the ones the lab started: a launcher's
// helpers (a wineserver in a session of its own, a traced program whose tracer died) live
// there too. Killing repeats until none is left, so a process that forks meanwhile is caught
// as well; then every child, and every orphan handed to us as subreaper, is reaped.
void Lab::Teardown() {
  // The namespace ids are taken once; the processes in them are scanned again on every round.
  const auto ids = NamespaceIds();
  const auto deadline = Clock::now() + 10s;
  std::vector<pid_t> left;
  bool children = false;
  for (;;) {
    left = ProcessesIn(ids);
    for (pid_t pid : left) {
      // Through a pidfd, so a pid reused after the scan is never hit.
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) continue;
      struct stat st {};
      const std::string ns = "/proc/" + std::to_string(pid) + "/ns/net";
      // The namespace is checked again after the pidfd is open, so a pid reused after the scan,
      // now outside the lab, is never signalled.
      if (stat(ns.c_str(), &st) == 0 &&
          std::find(ids.begin(), ids.end(), std::pair{st.st_dev, st.st_ino}) != ids.end()) {
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      }
      close(pidfd);
    }
    // A process leaves its namespaces a moment before it can be reaped, so the reaping goes on
    // until this process has no children left at all.
    for (;;) {
      siginfo_t info{};
      // Reaps any child, the programs that Pump left as zombies through WNOWAIT included. ECHILD
      // means none is left; any other error counts as children remaining.
      if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
        if (errno == EINTR) continue;
        children = errno != ECHILD;
        break;
      }
      // With WNOHANG, a zero pid means children exist but none has exited yet.
      if (info.si_pid == 0) {
        children = true;
        break;
      }
    }
    // Stops when nothing is left or at the 10 s deadline.
    if ((left.empty() && !children) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(2ms);
  }
  if (!left.empty() || children) {
    std::string msg = "the lab's teardown left processes behind after 10 s:";
    for (pid_t pid : left) msg += "\n  in a lab namespace: " + DescribeProcess(pid);
    if (children) {
      // Lists children of the main thread, whose task id equals the process id.
      std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
      for (pid_t pid; in >> pid;) msg += "\n  child not reaped: " + DescribeProcess(pid);
    }
    // Reported as a test failure rather than thrown, since this runs from the destructor.
    ADD_FAILURE() << msg;
  }
}

// Absent parts are skipped, so a lab that is only partly built still tears down what it has.
std::vector<std::pair<dev_t, ino_t>> Lab::NamespaceIds() const {
  std::vector<std::pair<dev_t, ino_t>> ids;
  if (client_) ids.push_back(client_->Id());
  if (switch_) ids.push_back(switch_->Id());
  for (const auto& h : peers_) ids.push_back(h->ns.Id());
  if (stranger_) ids.push_back(stranger_->ns.Id());
  return ids;
}

std::vector<pid_t> Lab::Processes() const { return ProcessesIn(NamespaceIds()); }

// The prefix comes first, so prefix {"wine"} and command {"probe.exe"} give "wine probe.exe". argv
// points into `args`, which lives until the child execs.
Program& Lab::Start(const SpawnOptions& options) {
  std::vector<std::string> args = options.prefix;
  args.insert(args.end(), ProgramCommand().begin(), ProgramCommand().end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Program& p = programs_.emplace_back();
  p.args_ = args;
  p.output_ = options.output;
  Fd child_out;
  switch (options.output) {
    case Output::kFile: {
      // mkostemp replaces the X's; the name is unlinked at once and the parent keeps one
      // descriptor for pread while the child gets a duplicate.
      std::string path = (std::filesystem::temp_directory_path() / "lab-stdout-XXXXXX").string();
      Fd f(mkostemp(path.data(), O_CLOEXEC));
      if (!f) throw LabError(Errno("mkostemp " + path));
      unlink(path.c_str());  // nothing left behind; the descriptors keep it alive
      child_out.Reset(dup(f.get()));
      // dup clears close-on-exec, so it is set again; the child's dup2 onto standard output clears
      // it there.
      fcntl(child_out.get(), F_SETFD, FD_CLOEXEC);
      p.out_fd_ = std::move(f);
      break;
    }
    case Output::kPipe: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) throw LabError(Errno("pipe"));
      p.out_fd_.Reset(fds[0]);
      child_out.Reset(fds[1]);
      SetNonBlocking(p.out_fd_.get());
      break;
    }
    case Output::kTerminal: {
      // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
      Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
        throw LabError(Errno("posix_openpt"));
      }
      char name[128];
      if (ptsname_r(master.get(), name, sizeof name) != 0) throw LabError(Errno("ptsname"));
      Fd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (!slave) throw LabError(Errno(std::string("open ") + name));
      // Raw, so the master shows exactly the bytes written (no LF to CRLF).
      termios t{};
      if (tcgetattr(slave.get(), &t) != 0) throw LabError(Errno("tcgetattr"));
      cfmakeraw(&t);
      if (tcsetattr(slave.get(), TCSANOW, &t) != 0) throw LabError(Errno("tcsetattr"));
      SetNonBlocking(master.get());
      // The lab keeps its own slave descriptor in pty_slave_; the child gets a duplicate.
      child_out.Reset(dup(slave.get()));
      fcntl(child_out.get(), F_SETFD, FD_CLOEXEC);
      p.out_fd_ = std::move(master);
      p.pty_slave_ = std::move(slave);
      break;
    }
  }
  // Standard error always goes to a pipe, whatever `output` is.
  int errs[2];
  if (pipe2(errs, O_CLOEXEC) != 0) throw LabError(Errno("pipe"));
  p.err_fd_.Reset(errs[0]);
  Fd child_err(errs[1]);
  SetNonBlocking(p.err_fd_.get());
  Fd devnull(open("/dev/null", O_RDONLY | O_CLOEXEC));

  // The child enters the client namespace; its standard error is already on the pipe.
  const pid_t pid = ForkInto(client_->fd(), child_err.get());
  if (pid == 0) {
    // A new session makes the child its process group leader, so its pid is the group id that
    // Signal's kill(-pid) relies on.
    setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Dispositions and the signal mask are inherited across fork and exec, and ignored signals
    // stay ignored, so both are reset; the calls for SIGKILL and SIGSTOP simply fail.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(devnull.get(), STDIN_FILENO);
    dup2(child_out.get(), STDOUT_FILENO);
    // Closes every descriptor above 2, the lab's own included, once stdin and stdout are in place.
    close_range(3, ~0U, 0);
    // putenv after fork changes only the child's environment; the strings stay alive in `options`.
    for (const auto& e : options.env) putenv(const_cast<char*>(e.c_str()));
    execvp(argv[0], argv.data());
    ChildFail(argv[0]);
  }
  // The parent's child_out and child_err close when this function returns, so end of file on a
  // pipe comes only once the program and whatever inherited its ends close them.
  p.pid_ = pid;
  return p;
}

// Peer sockets and pipe or terminal readers can be polled; file output and process exit cannot, so
// the wait is capped at 5 ms while either is pending: max_wait 20 ms with a running program waits
// 5 ms.
void Lab::PumpAll(Millis max_wait) {
  std::vector<pollfd> fds;
  bool file_output = false;
  for (auto& h : peers_) {
    if (h->listener) fds.push_back({h->listener.get(), POLLIN, 0});
  }
  for (Program& p : programs_) {
    if (p.out_open_ && p.out_fd_) {
      if (p.output_ == Output::kFile) {
        file_output = true;
      } else {
        fds.push_back({p.out_fd_.get(), POLLIN, 0});
      }
    }
    if (p.err_open_ && p.err_fd_) fds.push_back({p.err_fd_.get(), POLLIN, 0});
    if (!p.exited_) file_output = true;  // exits are polled too
  }
  Millis wait = file_output ? std::min(max_wait, Millis(5)) : max_wait;
  // The poll result is ignored; every host and program is drained afterwards anyway.
  poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  for (auto& h : peers_) ReadHost(*h);
  for (Program& p : programs_) p.Pump();
}

// Each slice is at most 20 ms; duration_cast rounds down, so the added 1 ms keeps the last slice
// from ending short of the deadline: 7.4 ms left waits 8 ms.
bool Lab::WaitFor(const std::function<bool()>& pred, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    PumpAll(0ms);
    if (pred()) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    PumpAll(std::min(std::chrono::duration_cast<Millis>(deadline - now) + 1ms, Millis(20)));
    if (pred()) return true;
  }
}

namespace {

// For example 2.34 s prints as "2.3 s".
std::string Seconds(Clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(d).count());
  return buf;
}

// Why a wait ended without its condition: the program ended first, or time ran out.
std::string Ended(const Program& p, Clock::time_point since) {
  return p.exited() ? "the program ended first, after " + Seconds(Clock::now() - since)
                    : "still missing after " + Seconds(Clock::now() - since);
}

}  // namespace

// A peer counts once any datagram it received came from kProgramPort. arrived() is checked again
// after the wait, so a probe that lands just as the program exits still passes; with no peers it
// passes at once.
testing::AssertionResult Lab::WaitProbe(Program& p) {
  auto probed = [](const Host& h) {
    return std::any_of(h.received.begin(), h.received.end(),
                       [](const Datagram& d) { return ntohs(d.from.sin_port) == kProgramPort; });
  };
  auto arrived = [&] {
    return std::all_of(peers_.begin(), peers_.end(), [&](const auto& h) { return probed(*h); });
  };
  const auto since = Clock::now();
  WaitFor([&] { return arrived() || p.exited(); }, CurrentProfile().startup);
  if (arrived()) return testing::AssertionSuccess();
  auto r = testing::AssertionFailure() << "no probe from port " << kProgramPort
                                       << " at every peer (" << Ended(p, since) << "):";
  for (const auto& h : peers_) {
    r << " " << h->name << (probed(*h) ? " has it;" : " has none;");
  }
  return r;
}

// A socket in either table of the program's namespace counts, but only while the program is still
// running.
testing::AssertionResult Lab::WaitListening(Program& p) {
  auto listening = [&] {
    auto [v4, v6] = ProgramSockets(p.pid());
    return v4 || v6;
  };
  const auto since = Clock::now();
  WaitFor([&] { return p.exited() || listening(); }, CurrentProfile().startup);
  if (!p.exited() && listening()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no UDP socket on port " << kProgramPort
                                     << " in the client namespace (" << Ended(p, since) << ")";
}

// Counts the standard output bytes Pump has captured so far, within the profile's step time.
testing::AssertionResult Lab::WaitOutput(Program& p, size_t bytes) {
  const auto since = Clock::now();
  WaitFor([&] { return p.out().size() >= bytes || p.exited(); }, CurrentProfile().step);
  if (p.out().size() >= bytes) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "want " << bytes << " bytes of output, have "
                                     << p.out().size() << " (" << Ended(p, since) << ")";
}

testing::AssertionResult Lab::WaitExit(Program& p, std::optional<Millis> timeout) {
  const auto since = Clock::now();
  if (WaitFor([&] { return p.exited(); }, timeout.value_or(CurrentProfile().step))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "the program is still running after " << Seconds(Clock::now() - since);
}

// Nothing is sent once the program has exited. Pump leaves it a zombie, so its pid and group id
// are not reused before then.
void Lab::Signal(Program& p, int sig) {
  if (p.exited()) return;
  if (CurrentProfile().signal_group) {
    kill(-p.pid(), sig);
  } else {
    kill(p.pid(), sig);
  }
}

// First the IPv4 table, then the IPv6 one, both as seen from the namespace of `pid`.
std::pair<bool, bool> ProgramSockets(pid_t pid) {
  return {HasProgramPort(ProcNet(pid, "udp")), HasProgramPort(ProcNet(pid, "udp6"))};
}

// /proc/net/snmp comes in line pairs, names then values, both starting with "Group:"; group "Udp"
// with a name such as "InErrors" gives that value, and -1 means not found.
long SnmpCounter(pid_t pid, const std::string& group, const std::string& name) {
  std::stringstream lines(ProcNet(pid, "snmp"));
  std::string header, values;
  while (std::getline(lines, header) && std::getline(lines, values)) {
    std::stringstream h(header), v(values);
    std::string key, value;
    h >> key;
    v >> value;
    if (key != group + ":") continue;
    while (h >> key && v >> value) {
      if (key == name) return std::stol(value);
    }
  }
  return -1;
}

// Takes only numeric entries in /proc, leaves this process out, and keeps those whose network
// namespace matches one of `ids`.
std::vector<pid_t> ProcessesIn(const std::vector<std::pair<dev_t, ino_t>>& ids) {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) throw LabError(Errno("opendir /proc"));
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    struct stat st {};
    // Gone meanwhile, or a zombie (it has no namespaces left): either way nothing to end.
    const std::string ns = std::string("/proc/") + e->d_name + "/ns/net";
    if (stat(ns.c_str(), &st) != 0) continue;
    if (std::find(ids.begin(), ids.end(), std::pair{st.st_dev, st.st_ino}) != ids.end()) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

// cmdline is NUL-separated and is joined with spaces; a process already gone gives empty parts.
std::string DescribeProcess(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream comm_in(dir + "/comm"), cmd_in(dir + "/cmdline");
  std::string comm, cmdline;
  std::getline(comm_in, comm);
  std::getline(cmd_in, cmdline, '\0');
  for (std::string arg; std::getline(cmd_in, arg, '\0');) cmdline += " " + arg;
  return std::to_string(pid) + " (" + comm + ") " + cmdline;
}

testing::AssertionResult OneProbeEach(Lab& lab) {
  for (auto& h : lab.peers()) {
    if (h->received.size() != 1) {
      auto r = testing::AssertionFailure()
               << h->name << " received " << h->received.size() << " datagrams, not one probe:";
      for (const Datagram& d : h->received) {
        r << " " << Escape(d.payload) << " from " << Str(d.from.sin_addr) << ":"
          << ntohs(d.from.sin_port) << ";";
      }
      return r;
    }
    const Datagram& d = h->received[0];
    if (d.payload != "hello" || Str(d.from.sin_addr) != "198.18.0.1" ||
        ntohs(d.from.sin_port) != kProgramPort || Str(d.to) != "255.255.255.255") {
      return testing::AssertionFailure()
             << h->name << " got " << Escape(d.payload) << " from " << Str(d.from.sin_addr) << ":"
             << ntohs(d.from.sin_port) << " to " << Str(d.to)
             << "; want \"hello\" from 198.18.0.1:54322 to 255.255.255.255";
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace lab
