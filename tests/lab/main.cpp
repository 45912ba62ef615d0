// lab_tests [gtest flags] [--profile=NAME] -- COMMAND...
//
// COMMAND is the program under test, or a launcher followed by it. The profile defaults to the
// one this binary was built for (LAB_DEFAULT_PROFILE), so that listing its tests, as ctest's
// discovery does with no other arguments, shows exactly the tests that run under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lab.h"

#ifndef LAB_DEFAULT_PROFILE
#define LAB_DEFAULT_PROFILE "posix"
#endif

int main(int argc, char** argv) {
  // New descriptors must never land on 0-2, which children inherit as their standard streams.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
  // A peer or program gone away must show as an error, not end the lab.
  signal(SIGPIPE, SIG_IGN);
  // Orphans of what a test started (a launcher's helpers) come back to us, to be reaped when
  // the lab ends rather than left to whatever init this machine has.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::vector<char*> gtest_args{argv[0]};
  std::string profile = LAB_DEFAULT_PROFILE;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg.starts_with("--profile=")) {
      profile = arg.substr(std::string_view("--profile=").size());
    } else {
      gtest_args.push_back(argv[i]);
    }
  }
  const lab::Profile* p = lab::FindProfile(profile);
  if (!p) {
    std::fprintf(stderr, "unknown profile %s (see kProfiles in lab.cpp)\n", profile.c_str());
    return 2;
  }
  lab::Configure(*p, std::move(command));
  // Both after Configure: the profile decides which tests exist, here and in the parameter
  // lists InitGoogleTest expands.
  lab::RegisterProfileTests();
  int gtest_argc = static_cast<int>(gtest_args.size());
  gtest_args.push_back(nullptr);
  testing::InitGoogleTest(&gtest_argc, gtest_args.data());
  return RUN_ALL_TESTS();
}
