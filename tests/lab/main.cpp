// lab_tests [gtest flags] [--profile=posix|wine] -- COMMAND...
//
// COMMAND is the program under test, or a launcher followed by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lab.h"

int main(int argc, char** argv) {
  // New descriptors must never land on 0-2, which children inherit as their standard streams.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
  // A peer or program gone away must show as an error, not end the lab.
  signal(SIGPIPE, SIG_IGN);

  std::vector<char*> gtest_args{argv[0]};
  std::string profile = "posix";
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
    std::fprintf(stderr, "unknown profile %s (posix or wine)\n", profile.c_str());
    return 2;
  }
  lab::Configure(*p, std::move(command));
  int gtest_argc = static_cast<int>(gtest_args.size());
  gtest_args.push_back(nullptr);
  testing::InitGoogleTest(&gtest_argc, gtest_args.data());
  return RUN_ALL_TESTS();
}
