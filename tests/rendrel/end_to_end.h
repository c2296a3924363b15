// The whole queue through the routes, with the stand-in FL Studio as fl64.exe on a host that answers
// "Windows" and runs real processes: the fixture shared by the end-to-end tests.
#pragma once

#include "library/library.h"
#include "rendrel/fixture.h"
#include "rendrel/stand_in.h"
#include "rendrel/state.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace wrenly::rendrel {

using test::FlStandIn;
using test::TestApp;
using util::Json;

// Evaluates the predicate at least once, then polls it every 10 ms. It returns true as soon as the
// predicate holds, and false only once the deadline has passed with the predicate still false.
inline bool wait_until(const std::function<bool()>& pred, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fast timings keep the render's polls short enough for real processes.
    test::reset_render_state(test::fast_timings());
    RendrelContext c;
    c.host = std::make_shared<test::StandInHost>(fl_.exe());
    configure_rendrel(c);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  // Cancels everything and waits for the worker to go idle before the state is wiped, so no job is
  // still running when the next test starts.
  void TearDown() override {
    app_.post("/api/rendrel/cancel", Json::object());
    EXPECT_TRUE(wait_until([] {
      std::lock_guard<std::mutex> l(rendrel_lock());
      return !rendrel_state().current && rendrel_state().queue.empty();
    }));
    // A producer whose poll is still false has not exited, so it is ended by force, with 5 s
    // allowed.
    for (auto& p : producers_)
      if (!p->poll()) platform::end_processes({{p->pid(), 0, "", 0}}, true, 5, nullptr);
    test::reset_render_state();
  }
  // A project in a folder of its own; a scenario for the stand-in there when given.
  std::string project(const std::string& name, const std::string& scenario = "") {
    if (!scenario.empty()) lib_.write("Beats/" + name + "/scenario.txt", scenario);
    // The project gets a fixed modification time, so an unchanged project keeps the same time
    // between two queue calls.
    return lib_.write("Beats/" + name + "/" + name + ".flp", "FLhd", 1700000000);
  }
  // Lower-case, forward-slash path: the id the routes and the library use for a beat.
  static std::string id_of(const std::string& path) { return util::to_lower(util::forward_slashes(path)); }
  // The fields in extra are sent along with the id and path. Any status other than the expected
  // one fails the test and prints the body.
  Json queue(const std::string& path, Json extra = Json::object(), int status = 200) {
    extra["id"] = id_of(path);
    extra["project_path"] = path;
    auto res = app_.post("/api/rendrel/queue", extra);
    EXPECT_EQ(res.status, status) << res.body;
    return TestApp::json(res);
  }
  Json status() { return TestApp::json(app_.get("/api/rendrel/status")); }
  // s keeps the last snapshot, so a timeout prints what the status looked like.
  Json wait_history(size_t n) {
    Json s;
    EXPECT_TRUE(wait_until([&] { return (s = status())["history"].size() >= n && s["current"].is_null(); }))
        << s.dump();
    return s["history"];
  }
  // The producer's own FL Studio, open with their work.
  platform::ChildProcess& open_producer_fl() {
    // Writing nothing and hanging keeps this instance open, like a producer's running FL Studio.
    producer_dir_.write("scenario.txt", "write=none\nhang=1\n");
    // Waiting for one call beyond the current count means the process has really started before
    // the test goes on.
    size_t before = fl_.calls().size();
    std::string error;
    producers_.push_back(platform::start_child({fl_.exe()}, producer_dir_.path(), &error));
    EXPECT_TRUE(producers_.back()) << error;
    fl_.wait_for_calls(before + 1);
    return *producers_.back();
  }
  // Returns an empty entry when the beat is not in the library.
  library::BounceEntry bounce(const std::string& path, const std::string& fmt = "wav") {
    const library::BeatMeta* m = library::load_data_readonly()->beats.find(id_of(path));
    return m ? library::get_bounce_entry(*m, fmt) : library::BounceEntry{};
  }

  FlStandIn fl_;
  test::TempDir lib_, producer_dir_;
  TestApp app_;
  std::vector<std::unique_ptr<platform::ChildProcess>> producers_;
};

}  // namespace wrenly::rendrel
