// The program as shipped, except that the render queue runs on a host that answers "Windows" with the
// stand-in FL Studio and this machine's real processes, so the browser tests drive whole renders.
//   WRENLY_TEST_FL_STUDIO   the stand-in installed as fl64.exe (required)
//   WRENLY_TEST_PROCESS_ROOT  the process whose descendants form the process list (default: this one),
//                             so a "producer's FL Studio" started by the test is seen too
#include "rendrel/host.h"
#include "rendrel/stand_in.h"
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  const char* fl = std::getenv("WRENLY_TEST_FL_STUDIO");
  if (!fl || !*fl) {
    std::fprintf(stderr, "WRENLY_TEST_FL_STUDIO must name the stand-in FL Studio\n");
    return 2;
  }
  const char* root = std::getenv("WRENLY_TEST_PROCESS_ROOT");
  wrenly::rendrel::RendrelContext c;
  c.host = std::make_shared<wrenly::test::StandInHost>(fl, root ? std::atoll(root) : 0);
  c.timings = wrenly::test::fast_timings();
  wrenly::rendrel::configure_rendrel(c);
  return wrenly::shell::run(argc, argv);
}
