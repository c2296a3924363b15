// The Windows test programs' main. The tests' result is the exit status, and the process ends right
// there: under Wine a test program could stay alive after its last test while the threads of a
// service it had started were torn down by static destructors, and ctest waited for it until its
// timeout. (The program's own shut-down is tested by starting wrenly.exe.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
  return rc;
}
