// lab-no-ipv6 COMMAND [ARG...]
//
// Runs COMMAND as on a host without IPv6: socket(AF_INET6, ...) fails with EAFNOSUPPORT.
// The seccomp filter is inherited across fork and exec, so it covers launchers too.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if !defined(__x86_64__)
#error "lab-no-ipv6 filters x86-64 (and i386) system calls only"
#endif

namespace {

constexpr unsigned kSocketX8664 = 41;  // __NR_socket on x86-64
constexpr unsigned kSocketI386 = 359;  // __NR_socket on i386 (32-bit Wine)

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lab-no-ipv6 COMMAND [ARG...]\n");
    return 125;
  }
  sock_filter filter[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 2),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSocketX8664, 3, 5),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 4),
      /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSocketI386, 0, 2),
      // Low word of the first argument (little-endian): the address family.
      /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 1, 0),
      /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
  };
  sock_fprog prog{};
  prog.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  prog.filter = filter;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::perror("lab-no-ipv6: PR_SET_NO_NEW_PRIVS");
    return 125;
  }
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
    std::perror("lab-no-ipv6: seccomp");
    return 125;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "lab-no-ipv6: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
