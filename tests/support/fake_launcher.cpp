/*
 * Replaces the platform launcher and pickers with recording fakes for as long as each object
 * lives, and puts back whatever was installed before when it is destroyed. Every call is recorded
 * under the object's mutex, so calls may come from other threads while the test reads calls(). The
 * launcher succeeds unless fail_with set a text. The pickers answer from a first-in, first-out
 * queue of closures that answer() and throw_next() fill.
 */
#include "support/fake_launcher.h"

#include <stdexcept>

namespace wrenly::test {

FakeLauncher::FakeLauncher() { previous_ = platform::set_launcher(this); }
// Restores the launcher that set_launcher returned in the constructor.
FakeLauncher::~FakeLauncher() { platform::set_launcher(previous_); }

bool FakeLauncher::launch(const platform::LaunchRequest& request, std::string* error) {
  std::lock_guard<std::mutex> l(mu_);
  // Recorded before the failure check, so failed launches also appear in calls().
  calls_.push_back({request.action, request.path, request.program, platform::launch_argv(request)});
  if (!fail_.empty()) {
    // The error pointer may be null; the launch still reports false.
    if (error) *error = fail_;
    return false;
  }
  return true;
}

std::vector<FakeLauncher::Call> FakeLauncher::calls() const {
  std::lock_guard<std::mutex> l(mu_);
  return calls_;
}

void FakeLauncher::fail_with(std::string error) {
  std::lock_guard<std::mutex> l(mu_);
  fail_ = std::move(error);
}

FakePickers::FakePickers() { previous_ = platform::set_pickers(this); }
FakePickers::~FakePickers() { platform::set_pickers(previous_); }

platform::PickResult FakePickers::pick(platform::PickerKind kind, const std::string& prompt) {
  std::function<platform::PickResult()> next;
  {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back({kind, prompt});
    if (!answers_.empty()) {
      next = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // An empty queue gives a default PickResult, which the header treats as a cancelled pick.
  return next ? next() : platform::PickResult{};
}

void FakePickers::answer(platform::PickResult result) {
  std::lock_guard<std::mutex> l(mu_);
  answers_.push_back([result] { return result; });
}

void FakePickers::throw_next(std::string what) {
  std::lock_guard<std::mutex> l(mu_);
  answers_.push_back([what]() -> platform::PickResult { throw std::runtime_error(what); });
}

// Returns a copy, so the caller can inspect it while other threads keep picking.
std::vector<FakePickers::Call> FakePickers::calls() const {
  std::lock_guard<std::mutex> l(mu_);
  return calls_;
}

}  // namespace wrenly::test
