/*
 * Drives /api/audio, /api/audio_signature and /api/image through a TestApp whose library and
 * export folders sit inside a temp dir. The tests check which paths the sandbox admits and which
 * status each case gets. Admission covers the configured folders, symlink targets, hand-linked
 * files, Crumbs-indexed samples (including ones still in SQLite's write-ahead log) and the program
 * folder for images. A manual clock tests how long the list of audio roots is cached. A sparse 100
 * MiB file is read with a byte range over a real socket.
 */
#include "api/media.h"

#include "library/library.h"
#include "metadata/fl_paths.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <filesystem>

namespace wrenly::api {
namespace {

namespace fs = std::filesystem;
using test::TestApp;
using util::Json;

// Encodes once for the query string. Tests that need the server's second decoding pass wrap it
// twice.
std::string q(const std::string& path) { return web::url_encode(path); }

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdir returns the absolute folder path, which the config and the path cases reuse.
    lib_ = outside_.mkdir("library");
    exports_ = outside_.mkdir("exports");
    app_.set_config(Json{{"beats_root", lib_}, {"export_folders", {exports_}}});
  }
  int audio_status(const std::string& path) { return app_.get("/api/audio?path=" + q(path)).status; }
  int image_status(const std::string& path) { return app_.get("/api/image?path=" + q(path)).status; }

  TestApp app_;
  test::TempDir outside_;
  std::string lib_, exports_;
};

// The case table sets sandbox admission against file existence. An existing file outside gets 403,
// while a missing file inside, an empty path or a folder gets 404. library2 shares the library
// prefix yet is refused, so admission is not a plain string-prefix test. Symlinks are judged by
// their resolved target, and ".." is resolved before the check.
TEST_F(Media, SandboxAdmitsLibraryAndExportFoldersOnly) {
  std::string render = outside_.write("exports/beat.mp3", "ID3");
  std::string local = outside_.write("library/a/beat.wav", "RIFF");
  std::string secret = outside_.write("home/secret.wav", "RIFF");
  outside_.write("library2/x.wav", "RIFF");  // a sibling sharing the prefix
  // create_symlink takes the target first and the new link second.
  fs::create_symlink(local, outside_.file("home/link-in.wav"));
  fs::create_symlink(secret, outside_.file("library/a/link-out.wav"));

  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {render, 200},
      {local, 200},
      {outside_.file("home/link-in.wav"), 200},        // a link whose target is inside
      {outside_.file("library/a/link-out.wav"), 403},  // a link inside pointing outside
      {lib_ + "/../home/secret.wav", 403},
      {outside_.file("library2/x.wav"), 403},
      {secret, 403},
      {outside_.file("library/a/missing.wav"), 404},
      {"", 404},
      {lib_, 404},  // a folder is not a file
  };
  for (auto& c : cases) EXPECT_EQ(audio_status(c.path), c.status) << c.path;

  auto res = app_.get("/api/audio?path=" + q(render));
  EXPECT_EQ(res.content_type, "audio/mpeg");
  EXPECT_EQ(res.header("Cache-Control"), "private, max-age=3600");
  EXPECT_TRUE(res.server_error_page == false);
  EXPECT_TRUE(app_.get("/api/audio?path=" + q(secret)).server_error_page);
  // The second argument drops the token, so the request is refused with 401 before the path is
  // looked at.
  EXPECT_EQ(app_.get("/api/audio?path=" + q(render), false).status, 401);
}

TEST_F(Media, PathIsDecodedOnceMoreAfterTheQuery) {
  // The file name literally contains "%25".
  std::string odd = outside_.write("library/100%25 done.wav", "RIFF");
  // "%25" in the file name must arrive encoded twice.
  EXPECT_EQ(app_.get("/api/audio?path=" + q(q(odd))).status, 200);
  EXPECT_EQ(app_.get("/api/audio?path=" + q(odd)).status, 404);
  // "%2500" survives query decoding as "%00", which the second decode turns into a NUL byte. The
  // request gets 404.
  std::string nul = "/api/audio?path=" + q(lib_ + "/x.wav") + "%2500";
  EXPECT_EQ(app_.get(nul).status, 404);
}

TEST_F(Media, HandLinkedFilesPlayUntilUnlinked) {
  std::string loose = outside_.write("usb/loose.wav", "RIFF");
  EXPECT_EQ(audio_status(loose), 403);
  {
    // The update lock is held across load, edit and save, so the document is not changed between
    // reading and writing.
    std::lock_guard<std::mutex> l(library::update_lock());
    library::Document doc = library::load_data();
    // Linking the file under any beat's meta is enough to admit it. "x" is just a key for
    // get_or_create.
    library::get_or_create_beat_meta(doc, "x").linked_audio = {loose};
    library::save_data(doc);
  }
  EXPECT_EQ(audio_status(loose), 200);
  {
    std::lock_guard<std::mutex> l(library::update_lock());
    library::Document doc = library::load_data();
    library::get_or_create_beat_meta(doc, "x").linked_audio.clear();
    library::save_data(doc);
  }
  EXPECT_EQ(audio_status(loose), 403);
}

TEST_F(Media, MissingFolderIsAdmittedWithinTheOfflineWindow) {
  util::ManualClock clock;
  set_media_clock(&clock);
  std::string drive = outside_.file("drive");
  app_.set_config(Json{{"beats_root", lib_}, {"export_folders", {exports_, drive}}});
  // Three roots are configured, but the missing drive folder is left out of the two-entry list.
  EXPECT_EQ(allowed_audio_roots().size(), 2u);
  std::string file = outside_.write("drive/render.wav", "RIFF");  // the drive comes back
  // The drive now exists, but the cached root list still refuses it until the offline TTL has
  // passed.
  EXPECT_EQ(audio_status(file), 403);
  clock.advance(AUDIO_ROOTS_OFFLINE_TTL + 1);
  EXPECT_EQ(audio_status(file), 200);
  // Restores the default clock, so later tests do not see the manual one.
  set_media_clock(nullptr);
}

// Builds a Crumbs-style index: a crumb table in WAL mode with one row per resolved/preview pair.
// SQLITE_TRANSIENT makes SQLite copy each string before the temporaries go away. A failing ASSERT
// here returns from this helper only.
void make_crumbs_index(const std::string& file, const std::vector<std::pair<std::string, std::string>>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS crumb(id INTEGER PRIMARY KEY AUTOINCREMENT, resolved_path TEXT, preview_path TEXT)",
               nullptr, nullptr, nullptr);
  for (auto& [resolved, preview] : rows) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO crumb(resolved_path, preview_path) VALUES(?, ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, resolved.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, preview.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

TEST_F(Media, CrumbsIndexedSamplesPlayWhileCrumbsIsOn) {
  std::string sample = outside_.write("Samples/Kick.WAV", "RIFF");
  std::string other = outside_.write("Samples/Snare.wav", "RIFF");
  const std::string& index = app::paths().crumbs_index_file;
  EXPECT_EQ(audio_status(sample), 403);  // no index yet
  // The sample is stored lower-cased while the request keeps "Kick.WAV", so the lookup ignores
  // letter case.
  make_crumbs_index(index, {{util::to_lower_ascii(sample), ""}});
  EXPECT_EQ(audio_status(sample), 200);  // stored with another letter case
  EXPECT_EQ(audio_status(other), 403);
  // A sample indexed later is seen even while it sits only in the write-ahead log.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &writer), SQLITE_OK);
  // With auto-checkpoint off, the next insert stays in the WAL file while the writer connection is
  // open.
  sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
  // The second sample is indexed by preview_path with an empty resolved_path, so a match on either
  // column admits the file.
  std::string insert = "INSERT INTO crumb(resolved_path, preview_path) VALUES('', '" + other + "')";
  ASSERT_EQ(sqlite3_exec(writer, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(audio_status(other), 200);
  sqlite3_close(writer);
  // Turning crumbs_enabled off refuses even the sample admitted earlier.
  app_.set_config(Json{{"beats_root", lib_}, {"export_folders", {exports_}}, {"crumbs_enabled", false}});
  EXPECT_EQ(audio_status(sample), 403);
}

TEST_F(Media, BrokenCrumbsIndexIsLoggedAndRefused) {
  std::string sample = outside_.write("Samples/Kick.wav", "RIFF");
  // Text in place of a database makes the lookup fail. The request is refused with 403 and a
  // warning is logged.
  util::atomic_write(app::paths().crumbs_index_file, "not a database at all, just text padding padding");
  test::LogCapture log;
  EXPECT_EQ(audio_status(sample), 403);
  EXPECT_TRUE(log.contains("WARNING | Crumbs audio index lookup failed: "));
}

TEST_F(Media, SignatureCoversFirstAndLastMebibyte) {
  // 3 MiB of 'a', so the middle byte at 1.5 MiB lies outside both the first and last mebibyte.
  std::string big(3 * 1048576, 'a');
  std::string path = outside_.write("library/big.wav", big, 1700000000);
  auto res = app_.get("/api/audio_signature?path=" + q(path));
  ASSERT_EQ(res.status, 200);
  Json j = TestApp::json(res);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["size"], big.size());
  // The write sets mtime to 1700000000 seconds, reported in nanoseconds as 1700000000 × 10^9.
  EXPECT_EQ(j["mtime_ns"], 1700000000000000000LL);
  EXPECT_EQ(j["hash"].get<std::string>().size(), 40u);

  std::string middle = big;
  middle[middle.size() / 2] = 'b';
  // Size and mtime are kept equal, so only content differs. The middle byte is not hashed and the
  // hash is unchanged.
  outside_.write("library/big.wav", middle, 1700000000);
  EXPECT_EQ(audio_content_signature(path).hash, j["hash"]);
  std::string tail = big;
  tail[tail.size() - 1] = 'b';
  outside_.write("library/big.wav", tail, 1700000000);
  // Changing the last byte falls in the hashed tail and changes the hash.
  EXPECT_NE(audio_content_signature(path).hash, j["hash"]);

  std::string small = outside_.write("library/small.wav", std::string(100, 'x'));
  EXPECT_EQ(audio_content_signature(small).size, 100u);
  EXPECT_EQ(app_.get("/api/audio_signature?path=" + q(outside_.file("home/none.wav"))).status, 404);
}

TEST_F(Media, ImagesFromLibraryAndProgramFolders) {
  std::string cover = outside_.write("library/a/cover.png", "png");
  std::string home = outside_.write("home/me.jpg", "jpg");
  test::TempDir program;
  std::string program_file = program.write("wrenly_logo.png", "png");
  app::AppPaths p = app::paths();
  // Pointing script_dir at a temp folder admits images from it. A home-folder image stays refused.
  p.script_dir = program.path();
  app::set_app_paths(p);
  EXPECT_EQ(image_status(cover), 200);
  EXPECT_EQ(app_.get("/api/image?path=" + q(cover)).content_type, "image/png");
  EXPECT_EQ(image_status(program_file), 200);
  EXPECT_EQ(image_status(home), 403);
}

TEST_F(Media, LargeRenderSeeksOverARealSocket) {
  std::string path = outside_.file("library/long.wav");
  {
    // Seeking to 100 MiB − 4 and writing 4 bytes makes a 104857600-byte file, mostly unwritten
    // space.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fseek(f, 100L * 1024 * 1024 - 4, SEEK_SET);
    std::fwrite("TAIL", 1, 4, f);
    std::fclose(f);
  }
  test::TestServer server;
  httplib::Client cli("127.0.0.1", server.port());
  // A raw client passes the token as the t query parameter. The range starts at 104857596, the
  // last 4 bytes, so the answer is 206 with body "TAIL" and ends at byte 104857599.
  auto res = cli.Get("/api/audio?t=" + TestApp::token() + "&path=" + q(path), {{"Range", "bytes=104857596-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "TAIL");
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 104857596-104857599/104857600");
}

}  // namespace
}  // namespace wrenly::api
