/*
 * Tests wrenly_notify against a Recorder backend installed with set_notify_backend_for_tests. The
 * Recorder's init reports whether the notification service loads, show records and delivers a
 * notification, and run records the fallback command and returns its error text. The fixture keeps
 * the backend in a member, so the pointer it installs stays valid, and TearDown uninstalls it.
 */
#include "platform/notify.h"

#include "support/temp_dir.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace wrenly::platform {
namespace {

struct Recorder {
  bool service_ok = true;
  bool show_ok = true;
  std::string run_error;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::vector<std::string>> commands;
  NotifyBackend backend() {
    NotifyBackend b;
    // On failure, init gives "no bus" as its reason.
    b.init = [this](std::string* reason) {
      if (!service_ok) *reason = "no bus";
      return service_ok;
    };
    b.show = [this](const std::string& t, const std::string& m, int, std::string* error) {
      shown.emplace_back(t, m);
      if (!show_ok) *error = "daemon gone";
      return show_ok;
    };
    // The Recorder returns run_error as the command's error text, and a non-empty text shows up as
    // a failure reason in the warning test.
    b.run = [this](const std::vector<std::string>& argv, double) {
      commands.push_back(argv);
      return run_error;
    };
    return b;
  }
};

class Notify : public ::testing::Test {
 protected:
  void use(Recorder& r) {
    // The backend is copied into the member because only a pointer to it is installed.
    backend_ = r.backend();
    set_notify_backend_for_tests(&backend_);
  }
  void TearDown() override { set_notify_backend_for_tests(nullptr); }
  NotifyBackend backend_;
};

TEST_F(Notify, TextsAreCutAndEmptyNotificationsSkipped) {
  Recorder r;
  use(r);
  test::LogCapture log;
  // A 100-character title is cut to 64 characters and a 300-character message to 240.
  wrenly_notify(std::string(100, 'T'), std::string(300, 'm'));
  ASSERT_EQ(r.shown.size(), 1u);
  EXPECT_EQ(util::utf8_length(r.shown[0].first), 64u);
  EXPECT_EQ(r.shown[0].second, std::string(240, 'm'));
  // A notification with an empty title and message is skipped without logging.
  wrenly_notify("", "");
  EXPECT_EQ(r.shown.size(), 1u);
  EXPECT_EQ(log.all(), "");
}

// The command-line fallback exists on Linux and macOS only; Windows has no second path.
#ifndef _WIN32
TEST_F(Notify, FallbackCommandEndsOptionsBeforeUserText) {
  Recorder r;
  r.service_ok = false;
  use(r);
  wrenly_notify("-rf beat", "done");
  ASSERT_EQ(r.commands.size(), 1u);
  // "--" comes before the user's text, so a title such as "-rf beat" is not read as an option.
  EXPECT_EQ(r.commands[0], (std::vector<std::string>{"notify-send", "-a", "Wrenly", "-t", "5000", "--", "-rf beat", "done"}));
}

TEST_F(Notify, UndeliveredNotificationLogsOneWarningWithBothReasons) {
  Recorder r;
  r.show_ok = false;
  r.run_error = "notify-send: not found";
  use(r);
  test::LogCapture log;
  wrenly_notify("Bounce finished", "beat.wav (wav)");
  // The service's reason and the command's error appear together in one warning.
  EXPECT_EQ(log.count("WARNING | Wrenly notification not delivered (title='Bounce finished'): "
                      "notification service failed: daemon gone; notify-send: not found"),
            1u);
}
#endif

TEST_F(Notify, ServiceIsLoadedOnce) {
  Recorder r;
  int inits = 0;
  use(r);
  // Replacing init after use() still takes effect, because the installed pointer refers to
  // backend_.
  backend_.init = [&](std::string*) {
    ++inits;
    return true;
  };
  wrenly_notify("a", "b");
  wrenly_notify("c", "d");
  // Two notifications load the service only once.
  EXPECT_EQ(inits, 1);
}

}  // namespace
}  // namespace wrenly::platform
