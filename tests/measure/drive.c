// Drives one run of the program (or the yardstick) for the measurements, inside their
// namespace:
//
//   drive [-n REPLIES] [-t SECONDS] -- COMMAND...
//
// It starts COMMAND in a process group of its own with standard output on a pipe, waits until
// UDP port 54322 is bound, sends REPLIES datagrams to it one at a time, each once the line of
// the one before has come out whole and right, then one datagram too long for it, and waits
// for the error line, the end of the output and the exit with status 0. On success it prints
// the peak resident set of the run as the kernel counts it ("maxrss_kb=N"). Every wait is
// bounded by SECONDS; on any failure the whole process group is killed and one line says why.
//
// Written in C and kept small: the child's resident set before it execs the command counts
// towards its peak.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char kReply[] = "a reply, as a peer sends it";
static const char kEndCause[] = ": Message too long";

static pid_t child = -1;
static char output[1 << 16];
static size_t outputSize = 0;

static void fail(const char* format, ...) {
  char why[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(why, sizeof why, format, args);
  va_end(args);
  if (child > 0) {
    kill(-child, SIGKILL);
    (void)waitpid(child, NULL, 0);
  }
  fprintf(stderr, "drive: %s\n", why);
  exit(1);
}

// Output bytes as they can stand in a one-line message: the last `max` of them, line feeds and
// other unprintable bytes as escapes. Returns a static buffer.
static const char* shown(const char* p, size_t n) {
  static char text[4 * 160 + 8];
  const size_t max = 160;
  char* t = text;
  if (n > max) {
    t += sprintf(t, "...");
    p += n - max;
    n = max;
  }
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)p[i];
    if (c == '\n')
      t += sprintf(t, "\\n");
    else if (c < 0x20 || c >= 0x7f || c == '\\')
      t += sprintf(t, "\\x%02x", c);
    else
      *t++ = (char)c;
  }
  *t = '\0';
  return text;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// True once a socket in this namespace is bound to local UDP port 54322 (0xD432).
static int portBound(void) {
  static const char* const tables[] = {"/proc/net/udp", "/proc/net/udp6"};
  for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
    FILE* f = fopen(tables[i], "r");
    if (f == NULL) continue;
    char line[512], local[128];
    int found = 0;
    while (!found && fgets(line, sizeof line, f) != NULL) {
      if (sscanf(line, "%*s %127s", local) != 1) continue;
      const size_t n = strlen(local);
      found = n >= 5 && strcmp(local + n - 5, ":D432") == 0;
    }
    fclose(f);
    if (found) return 1;
  }
  return 0;
}

static void checkAlive(const char* waitingFor) {
  int status;
  if (waitpid(child, &status, WNOHANG) == child) {
    child = -1;
    fail("the program ended (status %d) while waiting for %s; its output: \"%s\"",
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), waitingFor,
         shown(output, outputSize));
  }
}

// Reads output until it holds `lines` line feeds, or until the end of output when `lines` is
// 0. Returns 0 at the end of output.
static int readUntil(int fd, size_t lines, double deadline, const char* waitingFor) {
  for (;;) {
    size_t have = 0;
    for (size_t i = 0; i < outputSize; ++i) have += output[i] == '\n';
    if (lines != 0 && have >= lines) return 1;
    const double left = deadline - now();
    if (left <= 0) {
      fail("timed out waiting for %s; output so far: \"%s\"", waitingFor,
           shown(output, outputSize));
    }
    struct pollfd p = {.fd = fd, .events = POLLIN};
    const int ready = poll(&p, 1, (int)(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) fail("poll: %s", strerror(errno));
    if (ready <= 0) continue;
    if (outputSize == sizeof output) fail("more output than expected");
    const ssize_t n = read(fd, output + outputSize, sizeof output - outputSize);
    if (n < 0 && errno != EINTR) fail("reading the output: %s", strerror(errno));
    if (n == 0) return 0;
    if (n > 0) outputSize += (size_t)n;
  }
}

static void sendDatagram(int s, const struct sockaddr_in* to, const char* data, size_t size) {
  if (sendto(s, data, size, 0, (const struct sockaddr*)to, sizeof *to) != (ssize_t)size) {
    fail("sending to 127.0.0.1:54322: %s", strerror(errno));
  }
}

int main(int argc, char** argv) {
  long replies = 0;
  double limit = 60;
  int opt;
  while ((opt = getopt(argc, argv, "+n:t:")) != -1) {
    if (opt == 'n')
      replies = strtol(optarg, NULL, 10);
    else if (opt == 't')
      limit = strtod(optarg, NULL);
    else
      fail("usage: drive [-n REPLIES] [-t SECONDS] -- COMMAND...");
  }
  if (optind >= argc || replies < 0 || limit <= 0) {
    fail("usage: drive [-n REPLIES] [-t SECONDS] -- COMMAND...");
  }

  int pipeFds[2];
  if (pipe(pipeFds) != 0) fail("pipe: %s", strerror(errno));
  child = fork();
  if (child < 0) fail("fork: %s", strerror(errno));
  if (child == 0) {
    setpgid(0, 0);
    // The same address-space layout on every run: the kernel maps the pages around each fault
    // in aligned windows, so where the libraries land decides how many pages a run touches.
    personality(ADDR_NO_RANDOMIZE);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execvp(argv[optind], argv + optind);
    fprintf(stderr, "drive: cannot run %s: %s\n", argv[optind], strerror(errno));
    _exit(127);
  }
  setpgid(child, child);  // also here, so that a kill can never miss the group
  close(pipeFds[1]);
  const int out = pipeFds[0];

  double deadline = now() + limit;
  while (!portBound()) {
    checkAlive("its socket");
    if (now() > deadline) fail("timed out waiting for the program to bind UDP port 54322");
    usleep(5000);
  }

  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket: %s", strerror(errno));
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(54322)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  for (long i = 1; i <= replies; ++i) {
    char what[64];
    snprintf(what, sizeof what, "line %ld of %ld", i, replies);
    sendDatagram(s, &to, kReply, sizeof kReply - 1);
    deadline = now() + limit;
    if (!readUntil(out, (size_t)i, deadline, what)) {
      fail("the output ended before %s: \"%s\"", what, shown(output, outputSize));
    }
  }
  char tooLong[300];
  memset(tooLong, 'x', sizeof tooLong);
  sendDatagram(s, &to, tooLong, sizeof tooLong);
  deadline = now() + limit;
  (void)readUntil(out, 0, deadline, "the error line and the end of the output");

  // Every reply as sent, then the receive's error line, and nothing else.
  const char* p = output;
  const char* const end = output + outputSize;
  for (long i = 1; i <= replies; ++i) {
    const char* nl = memchr(p, '\n', (size_t)(end - p));
    if (nl == NULL || (size_t)(nl - p) != sizeof kReply - 1 ||
        memcmp(p, kReply, (size_t)(nl - p))) {
      fail("line %ld is not the reply sent: \"%s\"", i, shown(p, (size_t)(nl ? nl - p : end - p)));
    }
    p = nl + 1;
  }
  const char* nl = memchr(p, '\n', (size_t)(end - p));
  const size_t causeSize = sizeof kEndCause - 1;
  if (nl == NULL || nl + 1 != end || (size_t)(nl - p) < causeSize || strncmp(p, "read udp ", 9) ||
      memcmp(nl - causeSize, kEndCause, causeSize)) {
    fail("no receive error line at the end of the output: \"%s\"", shown(p, (size_t)(end - p)));
  }

  struct rusage usage;
  int status = 0;
  deadline = now() + limit;
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0) fail("wait4: %s", strerror(errno));
    if (now() > deadline) fail("timed out waiting for the program to exit after its error line");
    usleep(2000);
  }
  child = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the program ended with %s %d, not status 0", WIFEXITED(status) ? "status" : "signal",
         WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  }
  printf("maxrss_kb=%ld\n", usage.ru_maxrss);
  return 0;
}
