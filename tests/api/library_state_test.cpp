// The list as the page follows it: generations, pages of /api/beats, rows in edit answers and by id,
// the polled state, project tempos, and what tempo detection may read.
#include "api/library_state.h"

#include "api/project_tempo.h"
#include "api/routes.h"
#include "flp_writer.h"
#include "scan/project_scan.h"
#include "support/test_app.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace wrenly::api {
namespace {

using test::TestApp;
using util::Json;

std::string flp_with_tempo(double bpm) {
  // The tempo is scaled by 1000 and truncated into a dword event, so 95.5 becomes 95500 and reads
  // back as 95.5. The word event and both event ids are passed as they stand.
  auto b = flp::testing::FlpWriter().word(64, 0).dword(156, static_cast<uint32_t>(bpm * 1000)).bytes();
  return std::string(b.begin(), b.end());
}

// Four files give three rows: the tests expect rows == 3 and X-Wrenly-Total == 3, so Night Shift's
// .wav does not become a row of its own. beats_root points at the temp Beats folder for every
// test.
class ListState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same base time plus offsets of 60, 100 and 200 seconds gives each file its own modified
    // time.
    double t = 1700000000;
    lib_.write("Beats/Night Shift.flp", flp_with_tempo(142), t);
    lib_.write("Beats/Night Shift.wav", "RIFF", t + 60);
    lib_.write("Beats/Ocean/Ocean Drive.flp", flp_with_tempo(95.5), t + 100);
    lib_.write("Beats/Live/Live Set.als", "ALS", t + 200);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  // Row ids are the absolute path with forward slashes, lower-cased. "Beats/Night Shift.flp"
  // becomes "<tmp>/beats/night shift.flp", which is the form the edit and by-id endpoints match
  // against.
  std::string id_of(const std::string& rel) { return util::to_lower(util::forward_slashes(lib_.file(rel))); }
  // Keeps the rows' order, so any comparison against a names vector also checks ordering.
  static std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r["name"]);
    return out;
  }

  // lib_ is declared before app_, so members are destroyed in reverse order and the temp folder
  // outlives the app during teardown.
  test::TempDir lib_;
  TestApp app_;
};

TEST_F(ListState, GenerationMovesWithEachPublishedList) {
  // No scan has published yet, so the generation starts at 0.
  EXPECT_EQ(published_list().generation, 0);
  auto first = app_.get("/api/beats?force=1");
  // The generation is read from the response header, not the body.
  int64_t g1 = std::stoll(first.header("X-Wrenly-Generation"));
  EXPECT_GE(g1, 1);
  EXPECT_EQ(published_list().generation, g1);  // looking again changes nothing
  EXPECT_EQ(TestApp::json(app_.get("/api/library_state"))["generation"], g1);

  scan::BeatRowsPtr rows = published_list().rows;
  // Installing an identical copy of the rows still bumps the generation by one. The generation
  // counts publishes, not content changes.
  scan::project_scanner().install(std::make_shared<const scan::BeatRows>(*rows));
  EXPECT_EQ(published_list().generation, g1 + 1);
  Json state = TestApp::json(app_.get("/api/library_state"));
  EXPECT_EQ(state["ok"], true);
  EXPECT_EQ(state["rows"], 3);
  EXPECT_EQ(state["generation"], g1 + 1);
  // Only the presence of these keys is checked; their values depend on background work.
  for (const char* k : {"scanning", "audio_indexing", "audio_files_indexed", "tempo_version"})
    EXPECT_TRUE(state.contains(k)) << k;
}

TEST_F(ListState, PagesOfTheListAddUpToTheWholeList) {
  Json all = TestApp::json(app_.get("/api/beats?force=1"));
  ASSERT_EQ(all.size(), 3u);
  // The generation is captured after the forced scan, and every page below must echo it.
  std::string gen = std::to_string(published_list().generation);
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"offset=0&limit=2", {all[0]["name"], all[1]["name"]}},
      {"offset=2&limit=2", {all[2]["name"]}},
      {"offset=1", {all[1]["name"], all[2]["name"]}},
      {"offset=9&limit=2", {}},
      {"limit=0", {}},
      {"offset=x&limit=-4", {}},  // unreadable offset: 0; negative limit: none
      {"gen=" + gen + "&offset=1&limit=1", {all[1]["name"]}},
  };
  for (auto& c : cases) {
    auto res = app_.get("/api/beats?" + c.query);
    EXPECT_EQ(res.status, 200) << c.query;
    EXPECT_EQ(names(TestApp::json(res)), c.want) << c.query;
    EXPECT_EQ(res.header("X-Wrenly-Total"), "3") << c.query;
    EXPECT_EQ(res.header("X-Wrenly-Generation"), gen) << c.query;
  }
}

TEST_F(ListState, AListBeingReadInPagesStaysWholeWhenANewOneComesOut) {
  app_.get("/api/beats?force=1&limit=1");
  // The copy keeps the old generation number and its rows, so the pinned list can be asked for
  // after a newer one is installed.
  PublishedList old = published_list();
  // The scan publishes a list with one row less.
  auto shorter = std::make_shared<scan::BeatRows>(*old.rows);
  shorter->pop_back();
  // Publishes generation old+1 with two rows.
  scan::project_scanner().install(shorter);
  // Pinning the old generation answers from the 3-row list, so offset 1 still yields 2 rows and
  // the old total of 3. A paging client therefore sees no shift mid-read.
  auto later = app_.get("/api/beats?offset=1&gen=" + std::to_string(old.generation));
  EXPECT_EQ(later.header("X-Wrenly-Total"), "3");
  EXPECT_EQ(later.header("X-Wrenly-Generation"), std::to_string(old.generation));
  EXPECT_EQ(TestApp::json(later).size(), 2u);
  // Without the generation the newest list answers; an unknown generation gets the newest too.
  for (const std::string q : {"", "&gen=999"}) {
    auto now = app_.get("/api/beats?offset=0" + q);
    EXPECT_EQ(now.header("X-Wrenly-Total"), "2") << q;
    EXPECT_EQ(now.header("X-Wrenly-Generation"), std::to_string(old.generation + 1)) << q;
  }
}

TEST_F(ListState, EditAnswersCarryTheChangedRowsWithTheirDerivedFields) {
  app_.get("/api/beats?force=1");
  std::string night = id_of("Beats/Night Shift.flp");
  std::string ocean = id_of("Beats/Ocean/Ocean Drive.flp");
  // One update targets a real id and one targets an unknown path. The unknown one is dropped
  // silently, so the answer holds one row.
  Json answer = TestApp::json(app_.post(
      "/api/update_batch",
      {{"updates", {{{"id", night}, {"rating", 4}, {"reviewed", true}}, {{"id", "/nowhere.flp"}, {"rating", 1}}}}}));
  ASSERT_EQ(answer["rows"].size(), 1u);
  const Json& row = answer["rows"][0];
  EXPECT_EQ(row["id"], night);
  EXPECT_EQ(row["rating"], 4);
  // Rating 4 with reviewed true makes both effective_reviewed and ready_to_send true.
  EXPECT_EQ(row["effective_reviewed"], true);
  EXPECT_EQ(row["ready_to_send"], true);
  // The same row the page's list gives, derived fields (priority, next action, status) included.
  Json listed;
  for (auto& r : TestApp::json(app_.get("/api/beats?view=list")))
    if (r["id"] == night) listed = r;
  // The edit answer must match the list-view row field for field, derived fields included.
  EXPECT_EQ(row, listed);
  EXPECT_NE(row["next_action"], "Review render");  // it moved on from the state before the edit

  Json single = TestApp::json(app_.post("/api/update", {{"id", ocean}, {"tags", {"\u2705 Done"}}}));
  EXPECT_EQ(single["ok"], true);
  ASSERT_EQ(single["rows"].size(), 1u);
  EXPECT_EQ(single["rows"][0]["effective_reviewed"], true);
  EXPECT_EQ(single["rows"][0]["reviewed"], false);

  // A link changes the scan's own fields: the answer leaves the row to the next published list.
  Json linked = TestApp::json(app_.post("/api/update", {{"id", ocean}, {"linked_audio", Json::array()}}));
  EXPECT_EQ(linked["rows"], Json::array());
}

TEST_F(ListState, RowsByIdKeepTheAskedOrder) {
  app_.get("/api/beats?force=1");
  std::string night = id_of("Beats/Night Shift.flp");
  std::string live = id_of("Beats/Live/Live Set.als");
  // The request asks for live, an unknown id, night padded with spaces, and live again. The answer
  // drops the unknown id, trims the padding and drops the duplicate, and keeps first-asked order:
  // Live Set, then Night Shift.
  Json got = TestApp::json(app_.post("/api/beat_rows", {{"ids", {live, "/nowhere.flp", " " + night + " ", live}}}));
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["generation"], published_list().generation);
  EXPECT_EQ(names(got["rows"]), (std::vector<std::string>{"Live Set", "Night Shift"}));
  // ids given as a string rather than a list is rejected with 400 and this exact error body.
  auto bad = app_.post("/api/beat_rows", {{"ids", "abc"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(TestApp::json(bad), Json({{"ok", false}, {"error", "ids must be a list"}}));
  // A request without ids answers with an empty rows list rather than an error.
  EXPECT_EQ(TestApp::json(app_.post("/api/beat_rows", Json::object()))["rows"], Json::array());
}

TEST_F(ListState, RowsCarryTheProjectTempoOnceRead) {
  app_.get("/api/beats?force=1");
  std::shared_ptr<ProjectTempos> tempos = project_tempos();
  // refresh_now reads tempos synchronously against the published rows, so the next list already
  // carries project_bpm.
  tempos->refresh_now(*published_list().rows);
  Json rows = TestApp::json(app_.get("/api/beats"));
  std::map<std::string, Json> by_name;
  // value() with a null default maps rows that lack project_bpm to null.
  for (auto& r : rows) by_name[r["name"]] = r.value("project_bpm", Json());
  EXPECT_EQ(by_name["Night Shift"], 142.0);
  EXPECT_EQ(by_name["Ocean Drive"], 95.5);
  EXPECT_TRUE(by_name["Live Set"].is_null());  // not an FL Studio project
}

TEST(ProjectTemposFile, EachVersionIsReadOnceAndKeptOnDisk) {
  test::TempDir dir;
  std::vector<std::string> reads;
  // Each call records the path. It returns 120 plus the number of reads so far (first read 121,
  // third read 123), so a tempo value shows which read produced it. Paths ending in none.flp give
  // no tempo.
  auto reader = [&](const std::string& path) -> std::optional<double> {
    reads.push_back(path);
    if (util::ends_with_icase(path, "none.flp")) return std::nullopt;
    return 120.0 + static_cast<double>(reads.size());
  };
  auto row = [](const std::string& path, double modified, bool audio_only = false) {
    auto r = std::make_shared<scan::BeatRow>();
    r->flp_path = path;
    r->modified = modified;
    r->audio_only = audio_only;
    return scan::BeatRowPtr(r);
  };
  scan::BeatRows rows{row("/b/a.flp", 10), row("/b/none.flp", 10), row("/b/c.als", 10), row("/b/d.wav", 10, true)};
  std::string file = dir.file("tempos.json");
  auto tempos = std::make_shared<ProjectTempos>(file, reader);
  tempos->refresh_now(rows);
  EXPECT_EQ(reads, (std::vector<std::string>{"/b/a.flp", "/b/none.flp"}));
  // Lookups are keyed by path and modified time. Time 11 is another version, so nothing is found.
  EXPECT_EQ(tempos->find("/b/a.flp", 10), 121.0);
  EXPECT_EQ(tempos->find("/b/a.flp", 11), std::nullopt);  // another version
  // none.flp was read and is remembered as having no tempo, so find gives nullopt but the refresh
  // at 197 does not read it again.
  EXPECT_EQ(tempos->find("/b/none.flp", 10), std::nullopt);
  int64_t version = tempos->version();
  EXPECT_GT(version, 0);

  tempos->refresh_now(rows);  // nothing new
  EXPECT_EQ(reads.size(), 2u);
  rows[0] = row("/b/a.flp", 20);  // the project was saved again
  // a.flp at time 20 is the only new version, so it is the third read and gets tempo 123. The
  // version number grows.
  tempos->refresh_now(rows);
  EXPECT_EQ(reads.size(), 3u);
  EXPECT_GT(tempos->version(), version);

  // A new start knows everything from the file; a damaged file is started over.
  auto again = std::make_shared<ProjectTempos>(file, reader);
  EXPECT_EQ(again->find("/b/a.flp", 20), 123.0);
  again->refresh_now(rows);
  EXPECT_EQ(reads.size(), 3u);
  dir.write("tempos.json", "{not json");
  // A file that fails to parse leaves the new instance empty instead of failing.
  auto fresh = std::make_shared<ProjectTempos>(file, reader);
  EXPECT_EQ(fresh->find("/b/a.flp", 20), std::nullopt);

  // In the background: the thread reads what is missing and ends.
  auto background = std::make_shared<ProjectTempos>(dir.file("other.json"), reader);
  background->refresh(std::make_shared<const scan::BeatRows>(rows));
  // Polls busy() up to 200 times at 10 ms, about 2 seconds, for the background thread to finish.
  for (int i = 0; i < 200 && background->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(background->busy());
  EXPECT_TRUE(background->find("/b/a.flp", 20).has_value());
}

// What a start-up takes from the file: entries of the known shape in a file of the known version.
TEST(ProjectTemposFile, OnlyWellFormedEntriesOfTheKnownVersionAreTaken) {
  struct Case {
    const char* text;
    std::optional<double> a;  // the tempo known for /b/a.flp at time 10
    bool b_known;             // /b/b.flp at time 10 is known (with no tempo)
  };
  // Case 1 takes both entries, with b known and null tempo. Case 2 shows key order does not matter
  // (b is absent). Case 3: the later duplicate wins (95). Case 4 drops a string tempo and a
  // one-element entry. Case 5 drops a string time, a three-element entry and a non-array entry.
  // Case 6 drops an array tempo but takes time 10.0 for b. A wrong or string version, a projects
  // array, truncated text or a top-level array take nothing.
  const Case cases[] = {
      {R"({"version": 1, "projects": {"/b/a.flp": [10, 140.5], "/b/b.flp": [10, null]}})", 140.5, true},
      {R"({"projects": {"/b/a.flp": [10, 140.5]}, "version": 1})", 140.5, false},
      {R"({"version": 1, "projects": {"/b/a.flp": [10, 90], "/b/a.flp": [10, 95]}})", 95.0, false},
      {R"({"version": 1, "projects": {"/b/a.flp": [10, "fast"], "/b/b.flp": [10]}})", std::nullopt, false},
      {R"({"version": 1, "projects": {"/b/a.flp": ["10", 90], "/b/b.flp": [10, 1, 2], "/x": {"a": [10, 1]}}})",
       std::nullopt, false},
      {R"({"version": 1, "projects": {"/b/a.flp": [10, [140]], "/b/b.flp": [10.0, null]}})", std::nullopt, true},
      {R"({"version": 2, "projects": {"/b/a.flp": [10, 140]}})", std::nullopt, false},
      {R"({"version": "1", "projects": {"/b/a.flp": [10, 140]}})", std::nullopt, false},
      {R"({"version": 1, "projects": [["/b/a.flp", 10, 140]]})", std::nullopt, false},
      {R"({"version": 1, "projects": {"/b/a.flp": [10, 140]})", std::nullopt, false},  // cut short
      {R"([1, {"projects": {"/b/a.flp": [10, 140]}}])", std::nullopt, false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.write("tempos.json", c.text);
    std::vector<std::string> reads;
    auto reader = [&](const std::string& path) -> std::optional<double> {
      reads.push_back(path);
      return std::nullopt;
    };
    auto tempos = std::make_shared<ProjectTempos>(dir.file("tempos.json"), reader);
    EXPECT_EQ(tempos->find("/b/a.flp", 10), c.a);
    auto b = std::make_shared<scan::BeatRow>();
    b->flp_path = "/b/b.flp";
    b->modified = 10;
    // b counts as known when this refresh needs no read of it.
    tempos->refresh_now({scan::BeatRowPtr(b)});
    EXPECT_EQ(reads.empty(), c.b_known);
  }
}

TEST(DetectRows, OnlyTheBeatsOwnAudioIsRead) {
  scan::BeatRow row;
  row.flp_path = "/b/Ocean Drive.flp";
  row.name = "Ocean Drive";
  // The kind, flag and number passed to make_entry are fixed and stand as given. Only path and
  // source vary.
  auto entry = [](const std::string& path, std::string_view source) { return scan::make_entry(path, "other", false, 0, source); };
  row.exports = {entry("/b/Ocean Drive.wav", "local")};
  row.other_audio = {entry("/b/Ocean Drive v2 128bpm.wav", "local"), entry("/x/Night 150bpm.mp3", "export_folder"),
                     entry("/x/hand picked.wav", "manual"), entry("/b/Ocean Drive (rendered).wav", "rendrel")};
  metadata::DetectRow d = detect_row_of(row);
  EXPECT_EQ(d.exports, std::vector<std::string>{"/b/Ocean Drive.wav"});
  // Exports are kept whole. From other_audio only the "manual" and "rendrel" sources pass, in
  // their original order. "local" and "export_folder" entries are dropped even when the name
  // matches the beat.
  EXPECT_EQ(d.other_audio, (std::vector<std::string>{"/x/hand picked.wav", "/b/Ocean Drive (rendered).wav"}));
  EXPECT_EQ(d.flp_path, row.flp_path);
  EXPECT_EQ(d.name, "Ocean Drive");
}

}  // namespace
}  // namespace wrenly::api
