/*
 * Drives the beats HTTP endpoints through a test app over a temporary library folder and checks
 * their answers. The checks cover row fields and derived status, weak audio counted beside a row
 * and listed in full by /api/beat_audio, and single and batch edits with their clamping. They also
 * cover bad requests that leave stored data unchanged, linked audio kept inside the library, the
 * slimmer list view, the table and gzip forms of a page, non-UTF-8 names, the id-list parser and
 * BPM detection. Each Library test starts from the four files written in SetUp.
 */
#include "api/beats.h"

#include "library/library.h"
#include "scan/project_scan.h"
#include "support/test_app.h"
#include "util/gzip.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <set>

namespace wrenly::api {
namespace {

using test::TestApp;
using util::Json;

// A small library: two FL Studio projects (one rendered), one Ableton project.
class Library : public ::testing::Test {
 protected:
  // The files get increasing modification times, with the render written 60 seconds after its
  // project. beats_root points the app at the Beats folder.
  void SetUp() override {
    double t = 1700000000;
    lib_.write("Beats/Night Shift.flp", "FLhd", t);
    lib_.write("Beats/Night Shift.wav", "RIFF", t + 60);
    lib_.write("Beats/Ocean/Ocean Drive.flp", "FLhd", t + 100);
    lib_.write("Beats/Live/Live Set.als", "ALS", t + 200);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  // Every list request here is expected to answer 200; the parsed body is returned.
  Json beats(const std::string& query = "") {
    auto res = app_.get("/api/beats" + query);
    EXPECT_EQ(res.status, 200);
    return TestApp::json(res);
  }
  // Finds a row by its name field. A missing name fails the test and yields an empty object, so
  // the caller's lookups still run.
  Json row(const Json& rows, const std::string& name) {
    for (auto& r : rows)
      if (r["name"] == name) return r;
    ADD_FAILURE() << "no row " << name;
    return Json::object();
  }
  // Ids are the absolute path lowercased with forward slashes, the same rule that
  // completed_as_the_page_does applies.
  std::string id_of(const std::string& rel) { return util::to_lower(util::forward_slashes(lib_.file(rel))); }

  test::TempDir lib_;
  TestApp app_;
};

TEST_F(Library, RowsCarryMetadataStatusPriorityAndNextAction) {
  Json rows = beats();
  ASSERT_EQ(rows.size(), 3u);
  Json fresh = row(rows, "Ocean Drive");
  EXPECT_EQ(fresh["rating"], 0);
  EXPECT_EQ(fresh["tags"], Json::array());
  EXPECT_EQ(fresh["reviewed"], false);
  EXPECT_EQ(fresh["render_state"], "missing");
  EXPECT_EQ(fresh["bounce_status"], "never");
  EXPECT_EQ(fresh["bounce_status_label"], "Needs bounce");
  // An unrated, unreviewed project with no render scores 40 and is labelled Medium.
  EXPECT_EQ(fresh["smart_priority"], 40);
  EXPECT_EQ(fresh["smart_priority_label"], "Medium");
  EXPECT_EQ(fresh["smart_reasons"], Json({"Needs review", "Needs bounce", "No preview linked"}));
  EXPECT_EQ(fresh["next_action"], "Bounce render");
  EXPECT_EQ(fresh["bounce"]["wav"]["path"], "");
  EXPECT_EQ(fresh["waveform_loop"], Json({{"start", 0.0}, {"end", 1.0}, {"enabled", true}}));
  EXPECT_EQ(fresh["bounce_format"], "wav");
  EXPECT_FALSE(fresh["project_uid"].get<std::string>().empty());

  // Night Shift.wav has the project's name and a later time, and it comes back as an up-to-date
  // render with a preview.
  Json rendered = row(rows, "Night Shift");
  EXPECT_EQ(rendered["render_state"], "up_to_date");
  EXPECT_EQ(rendered["bounce_status"], "done");
  EXPECT_EQ(rendered["has_preview"], true);
  EXPECT_EQ(rendered["next_action"], "Review render");

  // The .als project gets Link preview rather than Bounce render.
  Json ableton = row(rows, "Live Set");
  EXPECT_EQ(ableton["bounce_status"], "never");  // the status is computed; the rules ignore it for non-FL projects
  EXPECT_EQ(ableton["next_action"], "Link preview");
}

// A row lists its evidence; weaker files beside it are counted, kept for previews, and listed in
// full by /api/beat_audio.
TEST_F(Library, WeakFilesAreCountedInTheListAndListedInFullOnDemand) {
  // Neither name matches Ocean Drive, so both count as weak files for that project.
  lib_.write("Beats/Ocean/Recording 41.wav", "RIFF", 1700000000);
  lib_.write("Beats/Ocean/loop 3.wav", "RIFF", 1700000000);
  // force=1 makes the list rescan, so the two new files are seen.
  Json ocean = row(beats("?force=1"), "Ocean Drive");
  EXPECT_EQ(ocean["other_audio"], Json::array());
  EXPECT_EQ(ocean["other_audio_omitted"], 2);
  EXPECT_FALSE(ocean.contains("claimed_audio"));
  EXPECT_EQ(ocean["has_preview"], true);  // something to listen to, as before

  auto res = app_.get("/api/beat_audio?id=" + web::url_encode(ocean["id"].get<std::string>()));
  ASSERT_EQ(res.status, 200);
  Json all = TestApp::json(res);
  EXPECT_EQ(all["ok"], true);
  EXPECT_EQ(all["id"], ocean["id"]);
  ASSERT_EQ(all["audio"].size(), 2u);
  std::set<std::string> names = {all["audio"][0]["filename"], all["audio"][1]["filename"]};
  EXPECT_EQ(names, (std::set<std::string>{"loop 3.wav", "Recording 41.wav"}));
  EXPECT_EQ(all["audio"][0]["source_type"], "local");
  // The full listing is ordered by match score, highest first.
  EXPECT_GE(all["audio"][0]["match_score"].get<double>(), all["audio"][1]["match_score"].get<double>());

  Json night = TestApp::json(app_.get("/api/beat_audio?id=" + web::url_encode(id_of("Beats/Night Shift.flp"))));
  ASSERT_EQ(night["audio"].size(), 1u);
  EXPECT_EQ(night["audio"][0]["match_label"], "exact");

  // An unknown id and an empty id both give the same 404 answer.
  for (const std::string& id : {std::string("nope"), std::string()}) {
    auto missing = app_.get("/api/beat_audio?id=" + id);
    EXPECT_EQ(missing.status, 404) << id;
    EXPECT_EQ(TestApp::json(missing), Json({{"ok", false}, {"error", "beat not found"}})) << id;
  }
}

TEST_F(Library, EditsComeBackThroughTheList) {
  beats();
  std::string night = id_of("Beats/Night Shift.flp");
  // The batch has four entries: one valid, one with an unknown id, one with no id, and one that is
  // not an object. Only the first is applied, and only the unknown id is reported back.
  auto res = app_.post("/api/update_batch",
                       {{"updates",
                         {{{"id", night},
                           {"rating", 4},
                           {"tags", {"\U0001F525 Must finish", " trap ", "TRAP"}},
                           {"notes", "  hook at 0:30 "},
                           {"waveform_markers", {{{"time", 12.345678}, {"note", "drop"}}}},
                           {"waveform_loop", {{"start", 0.2}, {"end", 0.2}}},
                           {"genre", {"Trap"}}},
                          {{"id", "/nowhere.flp"}, {"rating", 5}},
                          {{"rating", 1}},
                          "not an object"}}});
  ASSERT_EQ(res.status, 200);
  Json answer = TestApp::json(res);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["applied"], 1);
  EXPECT_EQ(answer["skipped_unknown"], Json({"/nowhere.flp"}));

  Json r = row(beats(), "Night Shift");
  EXPECT_EQ(r["rating"], 4);
  // Tags are trimmed and deduplicated ignoring case: " trap " becomes trap, and TRAP is dropped as
  // its duplicate.
  EXPECT_EQ(r["tags"], Json({"\U0001F525 Must finish", "trap"}));
  // Notes keep their surrounding spaces, unlike the display name below.
  EXPECT_EQ(r["notes"], "  hook at 0:30 ");
  // Marker times are rounded to four decimals, so 12.345678 is stored as 12.3457, and each marker
  // gets an id starting with mk_.
  EXPECT_EQ(r["waveform_markers"][0]["time"], 12.3457);
  EXPECT_EQ(r["waveform_markers"][0]["id"].get<std::string>().rfind("mk_", 0), 0u);
  // A loop whose start equals its end is widened: start 0.2 and end 0.2 come back with an end of
  // 0.2025.
  EXPECT_NEAR(r["waveform_loop"]["end"].get<double>(), 0.2025, 1e-9);
  // After these edits, the next action is Final review and the beat is ready to send.
  EXPECT_EQ(r["next_action"], "Final review");
  EXPECT_EQ(r["ready_to_send"], true);

  // Single update: only the given field changes; values are clamped and cut.
  ASSERT_EQ(app_.post("/api/update", {{"id", "  " + night + " "}, {"rating", 7}}).status, 200);
  // A tags string rather than a list clears the tags, a 5000-character version note is cut to
  // 4000, and the display name is trimmed.
  ASSERT_EQ(app_.post("/api/update", {{"id", night}, {"tags", "trap"},
                                       {"version_note", std::string(5000, 'n')},
                                       {"display_name", "  Night Shift (final)  "},
                                       {"reviewed", true}})
                .status,
            200);
  r = row(beats(), "Night Shift");
  // The rating of 7 sent above is stored as 5.
  EXPECT_EQ(r["rating"], 5);
  EXPECT_EQ(r["tags"], Json::array());
  EXPECT_EQ(r["version_note"].get<std::string>().size(), 4000u);
  EXPECT_EQ(r["display_name"], "Night Shift (final)");
  // Genre was sent in neither single update, so it keeps the value from the batch.
  EXPECT_EQ(r["genre"], Json({"Trap"}));
  EXPECT_EQ(r["effective_reviewed"], true);
  // The trimmed id is the stored key: no orphan record with spaces.
  EXPECT_FALSE(library::load_data_readonly()->beats.contains("  " + night + " "));
}

TEST_F(Library, BadRequestsAnswerTheirShapesAndChangeNothing) {
  beats();
  auto before = library::load_data_readonly();
  struct Case {
    const char* path;
    Json body;
    int status;
    Json answer;
  } cases[] = {
      {"/api/update", Json::object(), 400, {{"error", "missing id"}}},
      {"/api/update", {{"id", "   "}}, 400, {{"error", "missing id"}}},
      {"/api/update", {{"id", "/nowhere.flp"}, {"rating", 3}}, 404, {{"ok", false}, {"error", "project not found"}}},
      {"/api/update_batch", {{"updates", "x"}}, 400, {{"error", "invalid updates"}}},
      {"/api/update_batch", {{"updates", Json::array()}}, 200, {{"ok", true}, {"applied", 0}, {"skipped_unknown", Json::array()}, {"rows", Json::array()}}},
  };
  // Each case compares both the status and the whole JSON answer, so an extra key in the answer
  // fails too.
  for (auto& c : cases) {
    auto res = app_.post(c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(TestApp::json(res), c.answer) << c.body;
  }
  // A body that is not JSON at all is refused with 400.
  EXPECT_EQ(app_.post_raw("/api/update", "{not json").status, 400);
  // The stored data must equal the snapshot taken before the bad requests.
  EXPECT_EQ(*library::load_data_readonly(), *before);
}

TEST_F(Library, UnknownIdsAreAcceptedBeforeAnyRowsExist) {
  // No scan has run and there is no cache file: an edit in the first seconds is kept.
  auto res = app_.post("/api/update", {{"id", "c:/beats/new.flp"}, {"rating", 2}});
  EXPECT_EQ(res.status, 200);
  // The edit creates a record under the given id with rating 2.
  EXPECT_EQ(library::load_data_readonly()->beats.find("c:/beats/new.flp")->rating, 2);
}

TEST_F(Library, LinkedAudioKeepsOnlySandboxedFilesAndJoinsTheRow) {
  test::TempDir elsewhere;
  std::string inside = lib_.write("Beats/mixdown take 2.mp3", "ID3");
  std::string outside = elsewhere.write("system.wav", "RIFF");
  beats();
  std::string ocean = id_of("Beats/Ocean/Ocean Drive.flp");
  // The list holds the in-library file twice plus one file from another folder; only a single copy
  // of the in-library file is stored.
  ASSERT_EQ(app_.post("/api/update", {{"id", ocean}, {"linked_audio", {inside, outside, inside}}}).status, 200);
  EXPECT_EQ(library::load_data_readonly()->beats.find(ocean)->linked_audio, std::vector<std::string>{inside});
  // The list served from the cache file may lag; the next scan joins the link.
  Json r = row(beats("?force=1"), "Ocean Drive");
  ASSERT_EQ(r["exports"].size(), 1u);
  EXPECT_EQ(r["exports"][0]["path"], inside);
  EXPECT_EQ(r["exports"][0]["match_label"], "linked");
}

// The page's list view carries a beat's own files only; the others become part of the count, and
// nothing derived from them changes. Edit answers are in the list view.
TEST_F(Library, TheListViewCarriesOnlyTheBeatsOwnFiles) {
  std::string linked = lib_.write("Beats/mixdown take 2.mp3", "ID3");
  std::string preferred = lib_.write("Beats/Night Shift v2.wav", "RIFF", 1700000050);
  lib_.write("Beats/Night Shift v3.wav", "RIFF", 1700000040);
  beats();
  std::string night = id_of("Beats/Night Shift.flp");
  ASSERT_EQ(app_.post("/api/update", {{"id", night}, {"linked_audio", {linked}}}).status, 200);
  auto edit = app_.post("/api/update", {{"id", night}, {"preferred_version_path", preferred}});
  ASSERT_EQ(edit.status, 200);

  // The full rows come from a rescan, and the list view is requested after it.
  Json full = row(beats("?force=1"), "Night Shift");
  Json list = row(beats("?view=list"), "Night Shift");
  auto names = [](const Json& r) {
    std::set<std::string> out;
    for (const auto& e : r["other_audio"]) out.insert(e["filename"].get<std::string>());
    return out;
  };
  ASSERT_EQ(full["exports"].size(), 1u);
  EXPECT_EQ(full["exports"][0]["path"], linked);
  // The full row lists the project's own render and both versions as other audio.
  EXPECT_EQ(names(full), (std::set<std::string>{"Night Shift.wav", "Night Shift v2.wav", "Night Shift v3.wav"}));
  ASSERT_EQ(list["exports"].size(), 1u);
  for (const char* k : {"filename", "path", "size_mb", "modified", "match_label", "source_type"})
    EXPECT_EQ(list["exports"][0][k], full["exports"][0][k]) << k;
  // What the page never reads stays in the full rows only.
  for (const char* k : {"export_count", "modified_str", "export_state", "latest_export_modified", "duplicate_key",
                        "path_aliases", "bounce", "bounce_format", "bounce_output_path", "preferred_version_flp"}) {
    EXPECT_TRUE(full.contains(k)) << k;
    EXPECT_FALSE(list.contains(k)) << k;
  }
  EXPECT_FALSE(list["exports"][0].contains("realpath"));
  // The list view keeps only the preferred version; the other two are added to its omitted count.
  EXPECT_EQ(names(list), (std::set<std::string>{"Night Shift v2.wav"}));
  EXPECT_EQ(list["other_audio_omitted"], full.value("other_audio_omitted", 0) + 2);
  for (const char* derived : {"has_preview", "smart_priority", "smart_reasons", "next_action", "render_state"})
    EXPECT_EQ(list[derived], full[derived]) << derived;

  Json answered = TestApp::json(app_.post("/api/update", {{"id", night}, {"rating", 3}}));
  ASSERT_EQ(answered["rows"].size(), 1u);
  EXPECT_EQ(names(answered["rows"][0]), names(list));
}

// The page asks for its pages as tables: the same rows, each key once.
// The page's completeRow (ui/js/rows.js): what the list's tables leave out, rebuilt from the row.
Json completed_as_the_page_does(Json row) {
  // Rebuilds the id and folder from flp_path only where the table left them out, splitting at the
  // last slash or backslash.
  if (row.contains("flp_path") && !row["flp_path"].get<std::string>().empty()) {
    std::string p = row["flp_path"];
    if (!row.contains("id")) row["id"] = util::to_lower(util::forward_slashes(p));
    size_t cut = p.find_last_of("/\\");
    if (!row.contains("folder") && cut != std::string::npos) row["folder"] = p.substr(0, cut);
  }
  // When the latest export path is absent, it is taken as the first export's path.
  if (!row.contains("latest_export_path") && !row["exports"].empty())
    row["latest_export_path"] = row["exports"][0]["path"];
  return row;
}

TEST_F(Library, TheListAsATableHoldsTheSameRows) {
  // A name whose lower case only ASCII rules cannot be sure of: its id is written, not rebuilt.
  lib_.write("Beats/\xc3\x89t\xc3\xa9 Nights.flp", "FLhd");
  beats("?force=1");
  // The check runs on the whole list and on a page of two rows starting at the second.
  for (const char* page : {"", "&offset=1&limit=2"}) {
    SCOPED_TRACE(page);
    Json objects = beats(std::string("?view=list") + page);
    Json table = beats(std::string("?view=list&form=table") + page);
    ASSERT_TRUE(table.is_object());
    ASSERT_EQ(table["rows"].size(), objects.size());
    size_t rebuilt = 0;
    for (size_t r = 0; r < objects.size(); ++r) {
      Json row = Json::object();
      // The table form has one keys array and rows of values in that order; a null value stands
      // for a key the row lacks.
      for (size_t k = 0; k < table["keys"].size(); ++k)
        if (!table["rows"][r][k].is_null()) row[table["keys"][k].get<std::string>()] = table["rows"][r][k];
      // Rows without an id are counted, and each page must have left at least one for the page to
      // rebuild.
      if (!row.contains("id")) ++rebuilt;
      if (objects[r]["name"] == "\xc3\x89t\xc3\xa9 Nights") {
        EXPECT_TRUE(row.contains("id"));
      }
      EXPECT_EQ(completed_as_the_page_does(row), objects[r]) << r;
    }
    EXPECT_GT(rebuilt, 0u) << "the ids that follow from the path are left out";
  }
}

TEST_F(Library, APackedPageUnpacksToTheSameAnswer) {
  for (const char* query : {"?view=list&form=table&offset=1&limit=2", "?view=list", ""}) {
    SCOPED_TRACE(query);
    auto plain = app_.get(std::string("/api/beats") + query);
    // A query without its own ? gets pack=gzip as its first parameter.
    auto packed = app_.get(std::string("/api/beats") + query + (*query ? "&" : "?") + "pack=gzip");
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.content_type, "application/gzip");
    EXPECT_EQ(packed.header("Content-Encoding"), "") << "the page unpacks it, not the browser";
    EXPECT_EQ(packed.header("X-Wrenly-Total"), plain.header("X-Wrenly-Total"));
    // Unpacking the gzip body gives the plain answer byte for byte, and the total header matches.
    EXPECT_EQ(util::gunzip(packed.body), plain.body);
  }
}

TEST_F(Library, FileNamesThatAreNotUtf8StillListAsJson) {
  // The 0xFF byte makes the file name invalid UTF-8. The answer must still parse as JSON and list
  // this project as a fourth row.
  lib_.write(std::string("Beats/Bad\xff name.flp"), "FLhd");
  Json rows = beats("?force=TRUE");
  ASSERT_FALSE(rows.is_discarded());
  EXPECT_EQ(rows.size(), 4u);
}

TEST(RequestIdList, AcceptsListsOnly) {
  // A null body gives an empty list and a string gives nothing. In a list, numbers become strings,
  // empty or blank entries are dropped, and the rest keep their spaces.
  EXPECT_EQ(request_id_list(Json()), std::vector<std::string>{});
  EXPECT_EQ(request_id_list(Json("abc")), std::nullopt);
  EXPECT_EQ(request_id_list(Json({1, "", "  ", " a "})), (std::vector<std::string>{"1", " a "}));
}

}  // namespace
}  // namespace wrenly::api

namespace wrenly::api {
namespace {

TEST(DetectBpmKey, ReadsTheScannedRow) {
  test::TempDir lib;
  lib.write("Beats/Dark 140bpm Am.flp", "FLhd");
  TestApp app(Json{{"beats_root", lib.file("Beats")}});
  std::string id = util::to_lower(util::forward_slashes(lib.file("Beats/Dark 140bpm Am.flp")));
  app.get("/api/beats");
  // The list request scans the project first. The BPM comes back as the string 140, which appears
  // only in the file name.
  Json found = TestApp::json(app.post("/api/detect_bpm_key", {{"id", id}}));
  EXPECT_EQ(found["ok"], true);
  EXPECT_EQ(found["bpm"], "140");
  // A body without an id gives 400, and an unknown id gives 404 with the beat-not-found answer.
  EXPECT_EQ(app.post("/api/detect_bpm_key", Json::object()).status, 400);
  auto missing = app.post("/api/detect_bpm_key", {{"id", "/nowhere.flp"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(TestApp::json(missing), Json({{"ok", false}, {"error", "beat not found"}}));
}

}  // namespace
}  // namespace wrenly::api
