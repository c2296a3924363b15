/*
 * Tests version parsing and comparison, the choice of download assets, and the update check
 * against Feed, a local HTTP server standing in for the release feed. The UpdateCheck fixture
 * points the check at its Feed in SetUp and restores the built-in feed in TearDown. A check stores
 * its answer in update_cache_file: /api/update_check serves that cached answer,
 * /api/update_check_now runs a new check, and /api/update_check_skip writes the skipped version
 * into the settings.
 */
#include "maintenance/update_check.h"

#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace wrenly::maintenance {
namespace {

using test::TestApp;
using util::Json;

// From the cases: surrounding spaces and a leading v or V are dropped, and parsing stops at the
// first non-numeric suffix ("-beta", "b"). An empty component such as "1..2", or text with no
// leading number, gives an empty list.
TEST(Versions, ParsingAndOrder) {
  struct Parse {
    const char* text;
    std::vector<long long> parts;
  } parses[] = {{"1.6.3", {1, 6, 3}}, {" v2.0.1-beta", {2, 0, 1}}, {"V1.7b", {1, 7}}, {"1..2", {}},
                {"latest", {}},       {"", {}},                     {"v", {}}};
  for (const Parse& p : parses) EXPECT_EQ(parse_version_parts(p.text), p.parts) << p.text;
  // Parts compare as numbers, so 10 beats 9, and a missing part counts as zero, so "1.6" and
  // "1.6.0" are neither newer. When either side does not parse, the result is never newer.
  struct Newer {
    const char* candidate;
    const char* baseline;
    bool newer;
  } cases[] = {{"1.6.10", "1.6.9", true}, {"1.6", "1.6.0", false}, {"1.6.0", "1.6", false}, {"v1.7.0", "1.6.3", true},
               {"1.6.3", "1.6.3", false}, {"nightly", "1.6.3", false}, {"2", "1.99.99", true}, {"1.6.3", "", false}};
  for (const Newer& c : cases) EXPECT_EQ(version_is_newer(c.candidate, c.baseline), c.newer) << c.candidate;
}

// Entries that are not objects, or that have an empty URL, are passed over. The first matching
// Setup.exe and Portable.zip win, so the later "Other-Setup.exe" does not replace "u-setup"; a
// non-array input gives two empty strings.
TEST(UpdateAssets, InstallerAndPortableChosenByName) {
  Json assets = Json::array({"junk",
                             {{"name", "notes.zip"}, {"browser_download_url", "u-notes"}},
                             {{"name", "Wrenly-1.7.0-Portable.zip"}, {"browser_download_url", ""}},
                             {{"name", "Wrenly-1.7.0-Setup.exe"}, {"browser_download_url", "u-setup"}},
                             {{"name", "Wrenly-1.7.0-Portable.zip"}, {"browser_download_url", "u-portable"}},
                             {{"name", "Other-Setup.exe"}, {"browser_download_url", "u-second"}}});
  EXPECT_EQ(select_update_asset(assets), std::make_pair(std::string("u-setup"), std::string("u-portable")));
  EXPECT_EQ(select_update_asset(Json("x")), std::make_pair(std::string(), std::string()));
}

// A release feed on the loopback interface: answers the latest-release path with a status and body
// chosen by the test, optionally holding the answer until released.
class Feed {
 public:
  // The handler counts the request, records the User-Agent and wakes wait_for_request before
  // blocking while hold_ is set. The wait releases mu_, so release() can take the lock and let the
  // handler answer.
  Feed() {
    server_.Get("/repos/wrenly/app/releases/latest", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mu_);
      ++requests_;
      user_agent_ = req.get_header_value("User-Agent");
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_; });
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop that comes before the server runs is lost, and the join would wait for ever.
    for (int i = 0; i < 10000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Feed() {
    // Releasing first means no handler is left blocked on cv_ while the server is stopped and its
    // thread joined.
    release();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // The wait gives up after 10 seconds without error; the test's later expectations then fail
  // instead of hanging.
  void wait_for_request(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_ >= n; });
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::string user_agent() {
    std::lock_guard<std::mutex> lock(mu_);
    return user_agent_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // mu_ guards every field below it, and cv_ is signalled both on each new request and on release.
  std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 200;
  std::string body_ = "{}";
  bool hold_ = false;
  int requests_ = 0;
  std::string user_agent_;
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { set_update_feed({feed_.url(), "wrenly/app", 0}); }
  // Restores the built-in feed so later tests do not keep using this test's local address.
  void TearDown() override { set_update_feed(build_update_feed()); }
  Json status() { return TestApp::json(app_.get("/api/update_check")); }
  std::optional<std::string> cache_text() { return util::read_file(app::paths().update_cache_file); }

  Feed feed_;
  TestApp app_;
};

// The tag " v1.7.0 " is shown trimmed, an equal version or a non-numeric tag is not available, a
// 404 gives an "HTTP 404" error, and a body that is not JSON or not an object gives "bad response:
// ". Each GET must then match the POST, so the stored answer is the one shown.
TEST_F(UpdateCheck, AnswersOfTheFeedAreStoredAndShown) {
  const std::string release =
      R"({"tag_name":" v1.7.0 ","html_url":"https://example.invalid/r","assets":[)"
      R"({"name":"Wrenly-1.7.0-Setup.exe","browser_download_url":"https://example.invalid/s"},)"
      R"({"name":"Wrenly-1.7.0-Portable.zip","browser_download_url":"https://example.invalid/p"}]})";
  struct Case {
    int status;
    std::string body;
    const char* latest;
    bool available;
    const char* error_prefix;
  } cases[] = {
      {200, release, "v1.7.0", true, ""},
      {200, R"({"tag_name":"1.6.3"})", "1.6.3", false, ""},
      {200, R"({"tag_name":"nightly"})", "nightly", false, ""},
      {404, R"({"message":"Not Found"})", "", false, "HTTP 404"},
      {200, "<html>", "", false, "bad response: "},
      {200, "[1, 2]", "", false, "bad response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    feed_.answer(c.status, c.body);
    Json now = TestApp::json(app_.post("/api/update_check_now"));
    EXPECT_EQ(now["latest_version"], c.latest);
    EXPECT_EQ(now["available"], c.available);
    EXPECT_EQ(now["enabled"], true);
    EXPECT_EQ(now["configured"], true);
    // rfind(prefix, 0) == 0 is a starts-with test; with the empty prefix of the success cases it
    // holds for any error text.
    EXPECT_EQ(now["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << now["error"];
    Json cached = status();
    EXPECT_EQ(cached, now);
  }
  // The User-Agent is built from the app name and the running version.
  EXPECT_EQ(feed_.user_agent(), "Wrenly/1.6.3");
}

TEST_F(UpdateCheck, CacheFileHoldsTheStoredAnswerWithSortedKeys) {
  feed_.answer(200, R"({"tag_name":"v1.7.0","html_url":"h","assets":[]})");
  Json result = check_for_update();
  EXPECT_EQ(result["available"], true);
  auto text = cache_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, util::dump(result, 2));
  // Keys are written sorted with two-space indent, so "available" comes before "checked_at".
  EXPECT_EQ(text->rfind("{\n  \"available\": true,\n  \"checked_at\": \"", 0), 0u);
  std::string checked = result["checked_at"];
  EXPECT_TRUE(checked.ends_with("+00:00")) << checked;
  // The length required is that of a UTC timestamp with six fractional digits and a +00:00 offset.
  EXPECT_EQ(checked.size(), std::string("2026-09-03T12:00:00.000000+00:00").size()) << checked;
}

TEST_F(UpdateCheck, ANetworkFailureIsRecorded) {
  set_update_feed({"http://127.0.0.1:1", "wrenly/app", 0});
  Json result = check_for_update();
  EXPECT_EQ(result["error"].get<std::string>().rfind("network: ", 0), 0u) << result["error"];
  EXPECT_EQ(status()["error"], result["error"]);
}

TEST_F(UpdateCheck, AManualCheckDuringAnotherReturnsAtOnceAndStoresNothing) {
  feed_.answer(200, R"({"tag_name":"v9.0.0"})");
  feed_.hold();
  auto background = std::async(std::launch::async, [] { return check_for_update(); });
  // Waiting until the background check has reached the feed makes sure the manual check starts
  // while the first is still running.
  feed_.wait_for_request(1);
  Json now = TestApp::json(app_.post("/api/update_check_now"));
  EXPECT_EQ(now["available"], false);
  EXPECT_EQ(now["error"], "");
  EXPECT_EQ(now["latest_version"], "");
  EXPECT_FALSE(cache_text().has_value());
  feed_.release();
  EXPECT_EQ(background.get()["latest_version"], "v9.0.0");
  // Only one request reached the feed, so the manual check did not query it.
  EXPECT_EQ(feed_.requests(), 1);
  EXPECT_EQ(status()["latest_version"], "v9.0.0");
}

TEST_F(UpdateCheck, WithoutARepositoryNothingGoesOnTheNetwork) {
  // Empty, blank and slash-less repository names all count as unconfigured: an empty result, a
  // cache marked disabled with no error, and no request to the feed.
  for (const char* repo : {"", "  ", "no-slash"}) {
    set_update_feed({feed_.url(), repo, 0});
    EXPECT_TRUE(check_for_update().empty());
    Json cache = util::parse_or_discard(*cache_text());
    EXPECT_EQ(cache["enabled"], false);
    EXPECT_FALSE(cache.contains("error"));
    Json s = status();
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["configured"], false);
    EXPECT_EQ(TestApp::json(app_.post("/api/update_check_now"))["enabled"], false);
  }
  EXPECT_EQ(feed_.requests(), 0);
}

// The cached answer claims an update to 1.6.3, but the status is judged again against the running
// 1.6.3, so it is not available.
TEST_F(UpdateCheck, AvailabilityIsJudgedAgainstTheRunningVersion) {
  util::atomic_write(app::paths().update_cache_file,
                     R"({"enabled":true,"available":true,"latest_version":"1.6.3","error":""})");
  EXPECT_EQ(status()["available"], false);
  util::atomic_write(app::paths().update_cache_file, "not json");
  Json s = status();
  EXPECT_EQ(s["enabled"], true);  // no cache: whether a repository is configured
  EXPECT_EQ(s["latest_version"], "");
}

// The version is stored trimmed. A body that is not JSON still gets a reply, with an empty skip
// version.
TEST_F(UpdateCheck, SkipStoresTheVersionInTheSettings) {
  web::Response res = app_.post("/api/update_check_skip", {{"version", " v1.7.0 "}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(TestApp::json(res), Json({{"ok", true}, {"update_check_skip_version", "v1.7.0"}}));
  Json settings = TestApp::json(app_.get("/api/config"));
  EXPECT_EQ(settings["update_check_skip_version"], "v1.7.0");
  EXPECT_EQ(TestApp::json(app_.post_raw("/api/update_check_skip", "garbage"))["update_check_skip_version"], "");
}

}  // namespace
}  // namespace wrenly::maintenance
