// Time source for everything that waits, so tests can run on a virtual clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wrenly::util {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale.
  virtual double monotonic() = 0;
  // Seconds since the epoch (wall clock).
  virtual double wall() = 0;
  virtual void sleep_for(double seconds) = 0;
};

// The real clocks of the machine.
Clock& system_clock();

// A clock that only moves when told to (tests). sleep_for advances it at once.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start_wall = 1.7e9) : wall_(start_wall) {}
  double monotonic() override;
  double wall() override;
  void sleep_for(double seconds) override;
  void advance(double seconds);

 private:
  std::mutex mu_;
  double mono_ = 1000.0;
  double wall_;
};

}  // namespace wrenly::util
