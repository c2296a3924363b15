/*
 * The real clock for automation: wall-clock seconds since the epoch as a double, and blocking
 * sleeps on the calling thread. system_clock hands out one shared instance.
 */
#include <chrono>
#include <thread>

#include "winauto/window_system.h"

namespace wrenly::winauto {
namespace {

class RealClock : public Clock {
 public:
  double now() override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    // A zero or negative duration returns at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace wrenly::winauto
