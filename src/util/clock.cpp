/*
 * Supplies the machine's real clocks and a test clock that moves only when told. SystemClock reads
 * steady_clock and system_clock as double seconds. ManualClock keeps both readings under one
 * mutex, and its sleep_for advances them instead of blocking, so waiting code returns at once
 * under test.
 */
#include "util/clock.h"

#include <thread>

namespace wrenly::util {

namespace {
class SystemClock : public Clock {
 public:
  double monotonic() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  double wall() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // Zero or negative durations return without sleeping.
  void sleep_for(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};
}  // namespace

Clock& system_clock() {
  static SystemClock* c = new SystemClock;  // never destroyed: used by threads until exit
  return *c;
}

double ManualClock::monotonic() {
  std::lock_guard<std::mutex> l(mu_);
  return mono_;
}

double ManualClock::wall() {
  std::lock_guard<std::mutex> l(mu_);
  return wall_;
}

void ManualClock::sleep_for(double seconds) { advance(seconds); }

// Both readings move together and non-positive steps are ignored, so monotonic cannot go back:
// advancing 2.5 from 1000.0 gives 1002.5.
void ManualClock::advance(double seconds) {
  std::lock_guard<std::mutex> l(mu_);
  if (seconds > 0) {
    mono_ += seconds;
    wall_ += seconds;
  }
}

}  // namespace wrenly::util
