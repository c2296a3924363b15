// The whole queue through the routes, with the stand-in FL Studio as fl64.exe on a host that answers
// "Windows" and runs real processes.
#include "rendrel/end_to_end.h"
#include "util/clock.h"

namespace wrenly::rendrel {
namespace {

TEST_F(EndToEnd, AJobRendersThroughTheCommandLineAndLandsBesideTheProject) {
  std::string p = project("Night Shift");
  Json r = queue(p);
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["message"], "Queued.");
  EXPECT_EQ(r["preflight"]["counts"]["queueable"], 1);
  EXPECT_EQ(r["preflight"]["fl_studio_path"], fl_.exe());
  Json h = wait_history(1);
  std::string out = lib_.file("Beats/Night Shift/Night Shift.wav");
  EXPECT_EQ(h[0]["ok"], true) << h.dump();
  EXPECT_EQ(h[0]["out_path"], out);
  EXPECT_EQ(h[0]["linked"], true);
  EXPECT_TRUE(util::file_exists(out));
  EXPECT_EQ(bounce(p).path, out);

  auto calls = fl_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].argv;
  // The five arguments are the executable, /R, the staged project copy, /Ewav, and /O with the
  // output base.
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], fl_.exe());
  EXPECT_EQ(argv[1], "/R");
  // The render opens a copy staged in the project's own folder, never the project file itself.
  EXPECT_TRUE(util::starts_with_icase(util::base_name(argv[2]), "Night Shift [rd-render-")) << argv[2];
  EXPECT_EQ(util::dir_name(argv[2]), util::dir_name(p));
  EXPECT_EQ(argv[3], "/Ewav");
  // /O is the staged path without its last four characters, the ".flp" extension.
  EXPECT_EQ(argv[4], "/O" + argv[2].substr(0, argv[2].size() - 4));
  // Both sides are canonicalized so that symlinked temporary folders compare equal.
  EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(util::dir_name(p)).string());
  EXPECT_EQ(calls[0].fds, "") << "the stand-in inherited descriptors of this program";
  EXPECT_FALSE(util::path_exists(argv[2])) << "the staged copy is removed";

  // The same project, unchanged since its render, is refused instead of being queued again.
  Json again = queue(p);
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["message"], "Already up to date");
}

TEST_F(EndToEnd, AFailedRenderIsRecordedWithItsHint) {
  std::string p = project("Broken", "write=none\nexit=1\n");
  ASSERT_EQ(queue(p)["ok"], true);
  Json h = wait_history(1);
  const char* error = "FL Studio returned exit code 1. FL Studio render stalled on an unknown dialog.";
  EXPECT_EQ(h[0]["ok"], false);
  EXPECT_EQ(h[0]["error"], error);
  EXPECT_EQ(h[0]["cancelled"], false);
  EXPECT_EQ(h[0]["hint"], "Open the project in FL Studio and check the first warning dialog.");
  EXPECT_EQ(bounce(p).last_result, "failed");
  // The library keeps a single error string, with the hint appended after " | Hint: ".
  EXPECT_EQ(bounce(p).last_error, std::string(error) + " | Hint: Open the project in FL Studio and check the first warning dialog.");
  // The beats list reflects the failure through each row's bounce_status.
  Json rows = TestApp::json(app_.get("/api/beats"));
  for (const Json& row : rows) {
    if (row["id"] == id_of(p)) {
      EXPECT_EQ(row["bounce_status"], "failed");
    }
  }
}

// A running FL Studio makes the queue route answer 409 and queue nothing. Only a second request
// with fl_close_confirmed closes it, and then the job renders.
TEST_F(EndToEnd, AnOpenFlStudioIsClosedOnlyAfterConfirmation) {
  platform::ChildProcess& producer = open_producer_fl();
  std::string p = project("Night Shift");
  Json refused = queue(p, Json::object(), 409);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["requires_fl_close_confirmation"], true);
  EXPECT_EQ(refused["processes"], Json::array({"fl64.exe"}));
  EXPECT_EQ(status()["queue_count"], 0);
  // poll() stays false while the process is alive.
  EXPECT_FALSE(producer.poll()) << "nothing is closed without the producer's word";
  // fl_state reports the producer's instance as running.
  EXPECT_EQ(TestApp::json(app_.get("/api/rendrel/fl_state"))["running"], true);

  Json r = queue(p, {{"fl_close_confirmed", true}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(producer.poll()) << "closed by the confirmed gate";
  Json h = wait_history(1);
  EXPECT_EQ(h[0]["ok"], true) << h.dump();
}

TEST_F(EndToEnd, ACancelledHangLeavesNoProcessOfTheTreeBehind) {
  std::string p = project("Frozen", "write=none\nhang=1\nchild=1\nignore_term=1\n");
  ASSERT_EQ(queue(p)["ok"], true);
  auto calls = fl_.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_GT(calls[0].child, 0);
  EXPECT_TRUE(test::process_alive(calls[0].pid));
  // The render's own process is not counted as a running FL Studio, neither by fl_state nor by
  // status.
  EXPECT_EQ(TestApp::json(app_.get("/api/rendrel/fl_state"))["running"], false) << "the owned render is not the producer's";
  EXPECT_EQ(status()["fl_studio_running"], false);

  Json c = TestApp::json(app_.post("/api/rendrel/cancel", {{"id", id_of(p)}}));
  // Cancelling by id reports how many jobs were cleared; here the one current job.
  EXPECT_EQ(c, Json({{"ok", true}, {"cleared", 1}}));
  Json h = wait_history(1);
  EXPECT_EQ(h[0]["error"], "Cancelled.");
  EXPECT_EQ(h[0]["cancelled"], true);
  EXPECT_EQ(h[0]["hint"], "Render cancelled by the user.");
  EXPECT_TRUE(wait_until([&] { return !test::process_alive(calls[0].pid) && !test::process_alive(calls[0].child); }));
  // A cancel leaves last_result empty rather than recording "failed".
  EXPECT_EQ(bounce(p).last_result, "") << "a cancel is not a failure of the project";
}

TEST_F(EndToEnd, AHangPastTheTimeLimitIsEndedWithItsWholeTree) {
  // The render's waits pass in virtual time (the limit is 300 s), once the stand-in is fully up
  // (its child started, SIGTERM ignored).
  struct StartedClock : util::ManualClock {
    const FlStandIn* fl;
    void sleep_for(double s) override {
      if (!started) started = fl->wait_for_calls(1).size() == 1;
      ManualClock::sleep_for(s);
    }
    bool started = false;
  } clock;
  clock.fl = &fl_;
  RendrelContext c;
  c.clock = &clock;
  configure_rendrel(c);
  // The timeout is set to 300 s, which the error text shows as "5 minutes".
  app_.set_config(Json{{"beats_root", lib_.file("Beats")}, {"rendrel_timeout_seconds", 300}});
  std::string p = project("Stuck", "write=none\nhang=1\nchild=1\nignore_term=1\n");
  ASSERT_EQ(queue(p)["ok"], true);
  Json h = wait_history(1);
  auto calls = fl_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(h[0]["error"], "FL Studio render timed out after 5 minutes. FL Studio render stalled on an unknown dialog.");
  EXPECT_EQ(h[0]["cancelled"], false);
  EXPECT_EQ(h[0]["hint"], "Open the project in FL Studio and check the first warning dialog.");
  EXPECT_EQ(bounce(p).last_result, "failed");
  EXPECT_TRUE(wait_until([&] { return !test::process_alive(calls[0].pid) && !test::process_alive(calls[0].child); }));
}

// Second waits behind a hanging First. A producer opens FL Studio while First runs, then First is
// cancelled. Second must wait at "Waiting for FL Studio" rather than close the producer's
// instance, and it renders once the producer closes it.
TEST_F(EndToEnd, AFlStudioOpenedDuringTheQueueIsWaitedForNeverClosed) {
  std::string first = project("First", "write=none\nhang=1\n"), second = project("Second");
  ASSERT_EQ(queue(first)["ok"], true);
  ASSERT_EQ(queue(second)["ok"], true);
  fl_.wait_for_calls(1);
  platform::ChildProcess& producer = open_producer_fl();
  app_.post("/api/rendrel/cancel", {{"id", id_of(first)}});
  Json s;
  ASSERT_TRUE(wait_until([&] {
    s = status();
    return s["current"].is_object() && s["current"]["id"] == id_of(second) &&
           s["current"]["progress_stage"] == "Waiting for FL Studio";
  })) << s.dump();
  EXPECT_FALSE(producer.poll()) << "the producer's FL Studio is left open";
  // force=false is the polite end, standing for the producer closing FL Studio.
  platform::end_processes({{producer.pid(), 0, "", 0}}, false, 5, nullptr);  // the producer closes it
  Json h = wait_history(2);
  // History is newest first: Second's success, then First's cancel.
  EXPECT_EQ(h[0]["id"], id_of(second));
  EXPECT_EQ(h[0]["ok"], true) << h.dump();
  EXPECT_EQ(h[1]["cancelled"], true);
}

// The batch names Alpha twice. The repeat is skipped inside the request, and the two renders start
// in submission order.
TEST_F(EndToEnd, ABatchRendersInOrderAndHistoryIsNewestFirst) {
  std::string a = project("Alpha", "delay=0.2\n"), b = project("Bravo");
  auto res = app_.post("/api/rendrel/queue_batch",
                       {{"projects", {{{"id", id_of(a)}, {"project_path", a}}, {{"id", id_of(b)}, {"project_path", b}},
                                      {{"id", id_of(a)}, {"project_path", a}}}}});
  Json r = TestApp::json(res);
  EXPECT_EQ(r["queued"], 2) << r.dump();
  EXPECT_EQ(r["skipped"], 1) << "the repeat inside the batch";
  Json h = wait_history(2);
  EXPECT_EQ(h[0]["id"], id_of(b));
  EXPECT_EQ(h[1]["id"], id_of(a));
  auto calls = fl_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // calls are in start order: Alpha's staged copy first, then Bravo's.
  EXPECT_EQ(util::dir_name(calls[0].argv[2]), util::dir_name(a));
  EXPECT_EQ(util::dir_name(calls[1].argv[2]), util::dir_name(b));
}

}  // namespace
}  // namespace wrenly::rendrel
