// Recording fakes of the desktop launcher and the native pickers. Each installs itself while
// it lives and puts the previous one back when it goes away.
#pragma once

#include "platform/launcher.h"
#include "platform/pickers.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wrenly::test {

class FakeLauncher : public platform::Launcher {
 public:
  struct Call {
    platform::LaunchAction action;
    std::string path;
    std::string program;
    std::vector<std::string> argv;  // what this platform's launcher would run (launch_argv)
  };

  FakeLauncher();
  ~FakeLauncher() override;
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  bool launch(const platform::LaunchRequest& request, std::string* error) override;

  std::vector<Call> calls() const;
  // From now on every launch is recorded and then fails with this text (empty: succeeds again).
  void fail_with(std::string error);

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::string fail_;
  platform::Launcher* previous_ = nullptr;
};

class FakePickers : public platform::Pickers {
 public:
  struct Call {
    platform::PickerKind kind;
    std::string prompt;
  };

  FakePickers();
  ~FakePickers() override;
  FakePickers(const FakePickers&) = delete;
  FakePickers& operator=(const FakePickers&) = delete;

  platform::PickResult pick(platform::PickerKind kind, const std::string& prompt) override;

  // The next answers, in order; when none is queued the answer is an empty path (cancelled).
  void answer(platform::PickResult result);
  void answer_path(std::string path) { answer({std::move(path), {}}); }
  // Makes the next pick throw this text (an unexpected failure).
  void throw_next(std::string what);
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::function<platform::PickResult()>> answers_;
  std::vector<Call> calls_;
  platform::Pickers* previous_ = nullptr;
};

}  // namespace wrenly::test
