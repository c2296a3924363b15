// wrenly.exe as a Windows user starts it (here under Wine, without WebView2): it falls back to the
// browser and keeps serving; the page's own calls then show the library, play a render with a range
// request, save an edit and pick up a render that appears while it runs. The library is given with
// another letter case and forward slashes, so the program's Windows path rules (full resolution,
// case folding, backslashes) decide what it finds and what it may serve.
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"
#include "web/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace wrenly {
namespace {

using util::Json;

// Upper case and '/' separators: the same folder to Windows, another text to the program.
std::string other_spelling(std::string path) {
  for (char& c : path) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return path;
}

class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string render(4096, '\0');
    for (size_t i = 0; i < render.size(); ++i) render[i] = static_cast<char>(i * 7);
    lib_.write("Beats\\Night Drive.flp", "FLhd");
    lib_.write("Beats\\Night Drive.wav", "RIFF" + render);
    lib_.write("Beats\\Late\\Ocean Drive.flp", "FLhd");
    home_.write("Wrenly\\config.json", Json{{"beats_root", other_spelling(lib_.file("Beats"))}}.dump());
    env_ = test::program_env(home_.path());
    log_ = home_.file("Wrenly\\wrenly_runtime.log");
  }
  void TearDown() override {
    if (pid_) test::kill_program(pid_);
  }

  // Starts the program and waits until it serves the browser fallback; answers its port.
  int start() {
    pid_ = test::start_program(env_, home_.file("stderr.txt"));
    EXPECT_TRUE(pid_);
    std::string text = test::wait_for_text(log_, "Native window unavailable", 60);
    EXPECT_NE(text.find("WebView2 runtime missing: "), std::string::npos) << text;
    size_t at = text.find("on http://127.0.0.1:");
    if (at == std::string::npos) return 0;
    return std::stoi(text.substr(at + 20));
  }
  // The token the page gets: the cookie of "/".
  std::string token(httplib::Client& cli) {
    auto page = cli.Get("/");
    if (!page || page->status != 200) return "";
    std::string cookie = page->get_header_value("Set-Cookie");
    size_t at = cookie.find("wrenly_token=");
    if (at == std::string::npos) return "";
    return cookie.substr(at + 13, cookie.find(';', at) - at - 13);
  }
  Json beats(httplib::Client& cli) {
    auto res = cli.Get("/api/beats", {{"X-Wrenly-Token", token_}});
    if (!res || res->status != 200) return Json::array();
    return Json::parse(res->body, nullptr, false);
  }
  Json row(const Json& rows, const std::string& name) {
    for (auto& r : rows)
      if (r.value("name", "") == name) return r;
    return Json::object();
  }

  test::TempDir home_, lib_;
  std::vector<std::string> env_;
  std::string log_, token_;
  test::pid_t pid_ = nullptr;
};

TEST_F(WindowsProgram, ServesTheLibraryPlaysRendersSavesEditsAndWatchesTheFolders) {
  int port = start();
  ASSERT_GE(port, 5420);
  ASSERT_LE(port, 5439);
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60, 0);
  token_ = token(cli);
  ASSERT_EQ(token_.size(), 32u);

  // The library, found through the folder as configured in another spelling.
  Json rows = beats(cli);
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  Json night = row(rows, "Night Drive");
  std::string id = night.value("id", "");
  EXPECT_EQ(id, util::to_lower(util::forward_slashes(lib_.file("Beats\\Night Drive.flp"))));
  ASSERT_EQ(night["exports"].size(), 1u) << night.dump();
  std::string render = night["exports"][0].value("path", "");
  EXPECT_TRUE(util::same_path(render, lib_.file("Beats\\Night Drive.wav"))) << render;

  // A range of the render, asked for in another spelling of its path.
  std::string url = "/api/audio?path=" + web::url_encode(web::url_encode(other_spelling(render))) + "&t=" + token_;
  auto part = cli.Get(url, {{"Range", "bytes=100-1099"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-1099/4100");
  EXPECT_EQ(part->body, lib_.read("Beats\\Night Drive.wav").substr(100, 1000));
  auto outside = cli.Get("/api/audio?path=" + web::url_encode(web::url_encode(home_.file("stderr.txt"))) + "&t=" + token_);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 403);

  // An edit is saved and shows in the next listing.
  auto saved = cli.Post("/api/update", {{"X-Wrenly-Token", token_}}, Json{{"id", id}, {"rating", 4}}.dump(),
                        "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(row(beats(cli), "Night Drive").value("rating", 0), 4);
  EXPECT_TRUE(util::file_exists(home_.file("Wrenly\\wrenly_data.db")));

  // A render written while the program runs is picked up by the watcher.
  EXPECT_TRUE(row(rows, "Ocean Drive")["exports"].empty());
  lib_.write("Beats\\Late\\Ocean Drive.wav", "RIFF");
  Json ocean;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < end) {
    ocean = row(beats(cli), "Ocean Drive");
    if (!ocean["exports"].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(ocean["exports"].size(), 1u) << ocean.dump();
  EXPECT_TRUE(util::same_path(ocean["exports"][0].value("path", ""), lib_.file("Beats\\Late\\Ocean Drive.wav")));
}

TEST_F(WindowsProgram, ASecondLaunchWithTheSameDataFolderExitsAndLeavesTheFirstRunning) {
  int port = start();
  ASSERT_GT(port, 0);
  test::pid_t second = test::start_program(env_, home_.file("stderr2.txt"));
  EXPECT_EQ(test::wait_program(second, 60), 0);
  EXPECT_NE(home_.read("stderr2.txt").find("Wrenly is already running."), std::string::npos);
  EXPECT_NE(home_.read("Wrenly\\wrenly_runtime.log").find("Another Wrenly instance is already running; focusing it and exiting."),
            std::string::npos);
  httplib::Client cli("127.0.0.1", port);
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

}  // namespace
}  // namespace wrenly
