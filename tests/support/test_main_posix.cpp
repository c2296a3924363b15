// The test programs' main elsewhere than Windows. The tests' result is the exit status, and the
// process ends right there: a route test leaves the scans and index builds it started running in
// the background, and static destructors tearing down what those threads still use could crash a
// program whose tests had all passed. (The program's own shut-down is tested by starting wrenly.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(rc);
}
