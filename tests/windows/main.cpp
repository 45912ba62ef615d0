// The Windows platform layer's tests. With --child first, a copy started by a test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "child.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
    return probe::test::runChild(argc - 2, argv + 2);
  }
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A filter that matches nothing, or a build that lost its tests, must not pass.
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fputs("windows_tests: no test ran\n", stderr);
    return 1;
  }
  return status;
}
