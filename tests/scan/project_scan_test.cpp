/*
 * Drives ProjectScanner over real folder trees to check which projects become rows, which audio
 * each row shows as its render or lists as other audio, which export-folder files become
 * audio-only rows, and the scan meta and status text. The Library fixture writes files with chosen
 * times, points the settings at a Beats root and an Exports folder, and builds an AudioIndex and a
 * scanner over a manual clock. A test writes its files, calls start(), then scans with scan_beats,
 * scan or full(), which also flushes the project index file. Other tests cover the memory cache,
 * warm start from the saved file, head rows handed out while it loads, identity across a move and
 * hooks.
 */
#include "scan/project_scan.h"

#include "library/library.h"
#include "scan/groups.h"
#include "scan/render_match.h"
#include "scan/render_ownership.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The clock starts later, at 1.7e9, so every project file looks old to the scan.
constexpr double T0 = 1.6e9;  // project times
// One day in seconds, for export times set days apart.
constexpr double kDay = 86400;

// Joins with the platform separator, so expected relative folders hold on any system; the first
// part is taken as it is. Example: Beats and Sub give Beats, then Beats joined with Sub.
std::string sep_join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out = out.empty() ? p : platform::join_path(out, p);
  return out;
}

// A library on disk, the program's settings pointing at it, and a scanner of its own.
struct Library {
  // Holds every file a test writes; root() and exports() are folders inside it.
  test::TempDir tree;
  // Created in start(), after the test has written its files.
  std::unique_ptr<test::TestApp> app;
  // Moves only when a test advances it, so the scanner's time limits are decided by those calls.
  util::ManualClock clock{1.7e9};
  AudioIndexEnv audio_env;
  std::unique_ptr<AudioIndex> audio;
  // Scanner inputs; a test sets hooks on it and then builds a new scanner, because the scanner is
  // given the env when it is constructed.
  ScanEnv env;
  std::unique_ptr<ProjectScanner> scanner;

  std::string root() const { return tree.file("Beats"); }
  std::string exports() const { return tree.file("Exports"); }

  // Folders get an old time, so the tree looks settled.
  std::string write(const std::string& rel, double mtime, const std::string& content = "x") {
    return tree.write(rel, content, mtime);
  }

  // Creates the root and export folder and the settings, with cfg's keys replacing or adding to
  // beats_root and export_folders, then builds the audio index and a scanner over the fixture's
  // clock.
  void start(Json cfg = Json::object()) {
    fs::create_directories(root());
    fs::create_directories(exports());
    Json c = {{"beats_root", root()}, {"export_folders", Json::array({exports()})}};
    for (auto& [k, v] : cfg.items()) c[k] = v;
    app = std::make_unique<test::TestApp>(c);
    audio = std::make_unique<AudioIndex>(audio_env);
    env.clock = &clock;
    env.audio_index = audio.get();
    env.index_file_in_background = false;
    scanner = std::make_unique<ProjectScanner>(env);
  }

  // Waits for background work before the tree is removed.
  ~Library() { wait_background(); }

  // Polls every 5 ms, at most 2000 times (about ten seconds), while a background scan or the audio
  // index is building, then flushes the index file.
  void wait_background() {
    if (!scanner) return;
    for (int i = 0; i < 2000 && (scanner->background_status().building || audio->building()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scanner->flush_index_file();
  }

  // A full scan, its project index file written.
  BeatRowsPtr full() {
    // Forced and not fast, the flag pair the fast-scan tests change.
    BeatRowsPtr rows = scanner->scan_beats(true, false);
    scanner->flush_index_file();
    return rows;
  }

  // Gives the first row with that name, or null; names can repeat, as with the two Nocturne rows,
  // so tests that need all of them loop themselves.
  static const BeatRow* find(const BeatRowsPtr& rows, const std::string& name) {
    for (const auto& r : *rows)
      if (r->name == name) return r.get();
    return nullptr;
  }
  static std::vector<std::string> names(const std::vector<ExportEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.filename());
    return out;
  }
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(ProjectScan, RowsOfALibrary) {
  Library lib;
  // The project's own render is ten seconds newer than the project.
  lib.write("Beats/Night Shift v2.flp", T0);
  lib.write("Beats/Night Shift v2.wav", T0 + 10);
  // Bracketed tags keep files out: neither the eight-character master tag nor the tagged project
  // appears, while a render tag one character short is ordinary audio.
  lib.write("Beats/Night Shift v2 [RD-MASTER-0A1B2C3D].wav", T0);
  lib.write("Beats/Night Shift [rd-render-0a1b2c3d].flp", T0);
  lib.write("Beats/Night Shift v2 [rd-render-0a1b2c3].wav", T0);
  // An Ableton set under a PERFECTION folder, beside a sketch render and an image.
  lib.write("Beats/2024/PERFECTION/Dune.als", T0);
  lib.write("Beats/2024/PERFECTION/Dune Sketch.wav", T0);
  lib.write("Beats/2024/PERFECTION/cover.png", T0);
  // The project is six seconds newer than its render, so the export counts as outdated.
  lib.write("Beats/Old/Harbor 140 Gm.flp", T0 + 6);
  lib.write("Beats/Old/Harbor 140 Gm.wav", T0);
  // A project file inside a Logic package is not a row of its own; the package itself becomes the
  // Logic Pro row Song.
  lib.write("Beats/Song.logicx/Alternatives/000/Inner.flp", T0);
  lib.write("Beats/.hidden/Secret.flp", T0);
  // Both folders are removed by the exclude patterns, which are matched against paths relative to
  // the root; 2023/Keep stays.
  lib.write("Beats/Archive/Old Idea.flp", T0);
  lib.write("Beats/2023/Skip/Thing.flp", T0);
  lib.write("Beats/2023/Keep/Keep Me.flp", T0);
  lib.write("Beats/All Time Favs/Ember.flp", T0);
  lib.write("Beats/Velvet/Velvet Rain.flp", T0);
  lib.write("Exports/Ember - Cold Lights.wav", T0);
  // Export-folder files 100 and 5 days older than the projects; Rain Velvet Sky is claimed by
  // Velvet Rain, while Velvet 140 Gm and Random Noise are left over.
  lib.write("Exports/Rain Velvet Sky.wav", T0 - 100 * kDay);
  lib.write("Exports/Velvet 140 Gm.wav", T0 - 100 * kDay);
  lib.write("Exports/Random Noise.wav", T0 - 5 * kDay);
  lib.write("Exports/.cache/Hidden Render.wav", T0);
  lib.start({{"scan_exclude_patterns", Json::array({"^Archive$", "^2023/Skip$"})}});

  BeatRowsPtr rows = lib.full();
  std::vector<std::string> all;
  for (const auto& r : *rows) all.push_back(r->name);
  std::sort(all.begin(), all.end());
  // Random Noise and Velvet 140 Gm are audio-only rows from the export folder; no Inner, Secret,
  // Old Idea or Thing row exists.
  EXPECT_EQ(all, (std::vector<std::string>{"Dune", "Ember", "Harbor 140 Gm", "Keep Me", "Night Shift v2",
                                           "Random Noise", "Song", "Velvet 140 Gm", "Velvet Rain"}));

  const BeatRow* ns = Library::find(rows, "Night Shift v2");
  ASSERT_TRUE(ns);
  // The id comes from the project path as written.
  EXPECT_EQ(ns->id, beat_id_for_path(lib.tree.file("Beats/Night Shift v2.flp")));
  EXPECT_EQ(ns->flp_path, lib.tree.file("Beats/Night Shift v2.flp"));
  EXPECT_EQ(ns->rel_folder, "Beats");
  EXPECT_EQ(ns->daw_type, "FL Studio");
  ASSERT_EQ(ns->exports.size(), 1u);
  EXPECT_EQ(ns->exports[0].filename(), "Night Shift v2.wav");
  EXPECT_EQ(ns->exports[0].match_label, "exact");
  EXPECT_EQ(ns->exports[0].source_type, "local");
  EXPECT_TRUE(ns->has_export);
  EXPECT_EQ(ns->export_count, 1);
  // Up to date because the render, at T0 + 10, is newer than the project at T0.
  EXPECT_EQ(ns->export_state, "up_to_date");
  EXPECT_EQ(ns->latest_export_modified, T0 + 10);
  const auto others = Library::names(ns->other_audio);
  EXPECT_TRUE(has(others, "Night Shift v2 [rd-render-0a1b2c3].wav"));  // seven digits: ordinary audio
  EXPECT_FALSE(has(others, "Night Shift v2 [RD-MASTER-0A1B2C3D].wav"));
  // The row's time is the project's, not the newer render's.
  EXPECT_EQ(ns->modified, T0);
  EXPECT_EQ(ns->modified_str, project_date_text(T0));
  EXPECT_FALSE(ns->project_uid.empty());

  const BeatRow* dune = Library::find(rows, "Dune");
  ASSERT_TRUE(dune);
  EXPECT_EQ(dune->daw_type, "Ableton");
  EXPECT_EQ(dune->rel_folder, sep_join({"Beats", "2024", "PERFECTION"}));
  EXPECT_TRUE(dune->is_perfection);
  EXPECT_FALSE(dune->is_favs);
  ASSERT_EQ(dune->exports.size(), 1u);
  EXPECT_EQ(dune->exports[0].match_label, "strong");
  EXPECT_EQ(dune->exports[0].match_score, 111.8);
  EXPECT_EQ(dune->cover_art_path, lib.tree.file("Beats/2024/PERFECTION/cover.png"));

  const BeatRow* harbor = Library::find(rows, "Harbor 140 Gm");
  ASSERT_TRUE(harbor);
  // The project, at T0 + 6, is newer than its render at T0.
  EXPECT_EQ(harbor->export_state, "outdated");
  EXPECT_FALSE(has(Library::names(harbor->other_audio), "Velvet 140 Gm.wav"));  // no evidence, below 58

  const BeatRow* song = Library::find(rows, "Song");
  ASSERT_TRUE(song);
  EXPECT_EQ(song->daw_type, "Logic Pro");
  EXPECT_EQ(song->flp_path, lib.tree.file("Beats/Song.logicx"));

  const BeatRow* ember = Library::find(rows, "Ember");
  ASSERT_TRUE(ember);
  EXPECT_TRUE(ember->is_favs);
  ASSERT_EQ(ember->exports.size(), 1u);
  EXPECT_EQ(ember->exports[0].source_type, "export_folder");
  EXPECT_EQ(ember->exports[0].match_label, "possible");
  EXPECT_EQ(ember->exports[0].match_score, 89.3);

  const BeatRow* velvet = Library::find(rows, "Velvet Rain");
  ASSERT_TRUE(velvet);
  EXPECT_TRUE(velvet->exports.empty());
  EXPECT_EQ(velvet->export_state, "missing");
  // A weak export-folder candidate is counted and claimed, and listed in full only on demand.
  EXPECT_TRUE(velvet->other_audio.empty());
  EXPECT_EQ(velvet->other_audio_omitted, 1);
  ASSERT_EQ(velvet->claimed_audio.size(), 1u);
  // beat_audio builds the complete list on demand; the one weak file carries the label no project
  // match.
  std::vector<ExportEntry> velvet_all = lib.scanner->beat_audio(*velvet);
  ASSERT_EQ(velvet_all.size(), 1u);
  EXPECT_EQ(velvet_all[0].match_label, "no project match");
  EXPECT_EQ(velvet_all[0].source_type, "export_folder");
  // The file Velvet Rain claims must not reappear as an audio-only row's export.
  for (const auto& r : *rows) {
    if (r->audio_only) {
      EXPECT_NE(r->exports[0].path(), velvet->claimed_audio[0]->path);
    }
  }

  // Export-folder files nobody claimed become audio-only rows; claimed ones and hidden folders do not.
  const BeatRow* orphan = Library::find(rows, "Random Noise");
  ASSERT_TRUE(orphan);
  EXPECT_TRUE(orphan->audio_only);
  // An audio-only id is the prefix audio: followed by the id of the resolved path.
  EXPECT_EQ(orphan->id, "audio:" + beat_id_for_path(util::resolve_path(lib.tree.file("Exports/Random Noise.wav"))));
  EXPECT_EQ(orphan->flp_path, "");
  // Claimed by Velvet Rain, so it gets no row of its own.
  EXPECT_FALSE(Library::find(rows, "Rain Velvet Sky"));
  EXPECT_FALSE(Library::find(rows, "Hidden Render"));

  // Newest first.
  for (size_t i = 1; i < rows->size(); ++i) EXPECT_GE((*rows)[i - 1]->modified, (*rows)[i]->modified);

  util::OrderedJson meta = lib.scanner->meta_snapshot().to_json();
  EXPECT_EQ(meta["scan_mode"], "full");
  EXPECT_EQ(meta["projects_indexed"], rows->size());
  EXPECT_EQ(meta["unmatched_projects"], 3);  // Keep Me, Song, Velvet Rain
  EXPECT_EQ(meta["partial_audio_index"], false);
  EXPECT_EQ(meta["scan_paths"], util::OrderedJson::array({lib.root()}));
  // The stored text is what format_scan_status gives for the same meta; a full scan's text starts
  // with Verified, the row count and projects in.
  EXPECT_EQ(meta["scan_status"], format_scan_status(lib.scanner->meta_snapshot()));
  EXPECT_EQ(meta["scan_status"].get<std::string>().rfind("Verified " + std::to_string(rows->size()) + " projects in ", 0),
            0u);
  // full() flushed the project index file to the program's path.
  EXPECT_TRUE(util::file_exists(app::paths().project_index_file));
}

TEST(ProjectScan, LinkedAudioLeadsAndTheLocalRenderFollows) {
  Library lib;
  const std::string project = lib.write("Beats/Night Shift.flp", T0);
  lib.write("Beats/Night Shift.wav", T0);
  // An export 30 days older than the project and with a name that fits nothing: only the manual
  // link ties it to the project.
  const std::string linked = lib.write("Exports/Totally Different.mp3", T0 - 30 * kDay);
  lib.start();
  {
    // The links are saved under the library's update lock: one existing file and one that does not
    // exist, which yields no entry.
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::get_or_create_beat_meta(doc, beat_id_for_path(project)).linked_audio = {linked, lib.tree.file("gone.wav")};
    library::save_data(doc);
  }
  BeatRowsPtr rows = lib.full();
  const BeatRow* ns = Library::find(rows, "Night Shift");
  ASSERT_TRUE(ns);
  ASSERT_EQ(ns->exports.size(), 1u);
  EXPECT_EQ(ns->exports[0].path(), linked);
  EXPECT_EQ(ns->exports[0].source_type, "manual");
  EXPECT_EQ(ns->exports[0].match_label, "linked");
  // The linked file leads with label linked, score 999 and the version-render flag, and the local
  // exact render moves to other audio.
  EXPECT_EQ(ns->exports[0].match_score, 999.0);
  EXPECT_TRUE(ns->exports[0].is_version_render);
  ASSERT_EQ(ns->other_audio.size(), 1u);
  EXPECT_EQ(ns->other_audio[0].filename(), "Night Shift.wav");
  EXPECT_EQ(ns->other_audio[0].match_label, "exact");
  // The linked file is claimed: no audio-only row for it.
  EXPECT_FALSE(Library::find(rows, "Totally Different"));
}

// A flat folder: a row lists every match and the best files with name evidence; files without
// evidence are only counted.
TEST(ProjectScan, CrowdedFolderListsEveryMatchAndTheBestFilesWithEvidence) {
  Library lib;
  lib.write("Beats/Flat/Alpha.flp", T0);
  lib.write("Beats/Flat/Bravo.flp", T0);
  lib.write("Beats/Flat/Alpha.wav", T0);
  lib.write("Beats/Flat/Bravo.wav", T0);
  // 55 takes whose names hold Alpha; every one matches Alpha, and all must be listed however many.
  for (int i = 1; i <= 55; ++i) lib.write("Beats/Flat/Alpha take " + std::to_string(i) + ".wav", T0);
  // 60 loops an hour apart, every odd one with Bravo in its name.
  for (int i = 1; i <= 60; ++i)
    lib.write("Beats/Flat/Loop " + std::to_string(i) + (i % 2 ? " Bravo" : "") + ".wav", T0 + i * 3600);
  // Long names that start like Alpha: name evidence, but no match.
  for (int i = 1; i <= 60; ++i)
    lib.write("Beats/Flat/Alpha Zulu Yankee Xray Whiskey Victor Uniform Tango Sierra Romeo Quebec Papa " +
                  std::to_string(i) + ".wav",
              T0 + i * 60);
  lib.start();
  BeatRowsPtr rows = lib.full();

  // What scoring every file would give: the matches, the files with evidence best first, the rest.
  struct Expected {
    size_t matched = 0;
    std::vector<std::pair<double, std::string>> evidence;
    size_t without = 0;
  };
  // Scores every audio file of the folder except the primary render against the project name at
  // T0, splitting files into matched, above MAX_SCORE_WITHOUT_EVIDENCE, and the rest.
  auto expected = [&](const std::string& project, const std::string& primary) {
    NameForms forms = make_name_forms(project);
    const std::string folder_real = util::resolve_path(lib.tree.file("Beats/Flat"));
    Expected x;
    for (const auto& e : fs::directory_iterator(lib.tree.file("Beats/Flat"))) {
      std::string name = e.path().filename().string();
      if (!is_audio_file_name(name) || name == primary) continue;
      auto meta = audio_meta_from_path(e.path().string());
      MatchResult r = score_audio_match(forms, *meta, folder_real, T0);
      if (r.matched) ++x.matched;
      else if (r.score > MAX_SCORE_WITHOUT_EVIDENCE) x.evidence.push_back({-r.score, util::to_lower(name)});
      else ++x.without;
    }
    std::sort(x.evidence.begin(), x.evidence.end());
    return x;
  };

  for (const char* name : {"Alpha", "Bravo"}) {
    SCOPED_TRACE(name);
    const BeatRow* row = Library::find(rows, name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->exports[0].filename(), std::string(name) + ".wav");
    Expected x = expected(name, std::string(name) + ".wav");
    std::vector<std::string> listed_weak;
    size_t matched = 0;
    for (const auto& e : row->other_audio) {
      if (e.matched) ++matched;
      else listed_weak.push_back(util::to_lower(e.filename()));
    }
    EXPECT_EQ(matched, x.matched);  // every match is listed, however many
    // At most OTHER_AUDIO_EVIDENCE_LIMIT evidence files are listed, best first.
    const size_t shown = std::min(x.evidence.size(), OTHER_AUDIO_EVIDENCE_LIMIT);
    std::vector<std::string> best;
    for (size_t i = 0; i < shown; ++i) best.push_back(x.evidence[i].second);
    EXPECT_EQ(listed_weak, best);
    // Omitted counts the evidence files not shown plus every file without evidence.
    EXPECT_EQ(row->other_audio_omitted, static_cast<int64_t>(x.evidence.size() - shown + x.without));
  }
  // Checks that the tree exercises each branch: Alpha has 55 matches and more evidence files than
  // the limit, and Bravo has files without evidence.
  EXPECT_EQ(expected("Alpha", "Alpha.wav").matched, 55u);
  EXPECT_GT(expected("Alpha", "Alpha.wav").evidence.size(), OTHER_AUDIO_EVIDENCE_LIMIT);
  EXPECT_GT(expected("Bravo", "Bravo.wav").without, 0u);

  // The complete list of one row is there on demand, in list order.
  const BeatRow* bravo = Library::find(rows, "Bravo");
  std::vector<ExportEntry> all = lib.scanner->beat_audio(*bravo);
  // Bravo.wav, 55 takes, 60 loops, 60 long names and Alpha.wav: 177 files.
  EXPECT_EQ(all.size(), 1 + 55 + 60 + 60 + 1u);  // every audio file of the folder
  EXPECT_EQ(all[0].filename(), "Bravo.wav");
  // audio_entry_before defines the list order, so no entry may sort before the one ahead of it.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(audio_entry_before(all[i], all[i - 1])) << i;

  // Files beside projects never become audio-only rows, also those left out of the lists.
  for (const auto& r : *rows) EXPECT_FALSE(r->audio_only) << r->name;
  // The omitted count is kept in the JSON output of the rows.
  EXPECT_EQ(util::Json::parse(beat_rows_json(*rows))[0].count("other_audio_omitted"), 1u);
}

// A name can fit hundreds of export-folder renders of other versions: the row lists the best of them,
// counts the rest, and none of them turns into an audio-only row.
TEST(ProjectScan, ExportFolderFilesListedWithAProjectAreBounded) {
  Library lib;
  lib.write("Beats/Lagoon v1.flp", T0);
  // Files run from v2 to v(limit + 26), so none is v1 and each fits the name as another version.
  const size_t versions = EXPORT_FOLDER_LISTED_LIMIT + 25;
  // Spread over seven Sent folders by i mod 7, each one second newer than the last.
  for (size_t i = 2; i < versions + 2; ++i)
    lib.write("Exports/Sent " + std::to_string(i % 7) + "/Lagoon v" + std::to_string(i) + ".wav", T0 + static_cast<double>(i));
  lib.start();
  BeatRowsPtr rows = lib.full();

  const BeatRow* lagoon = Library::find(rows, "Lagoon v1");
  ASSERT_TRUE(lagoon);
  EXPECT_TRUE(lagoon->exports.empty());
  // Exactly the limit is listed, each labelled as another version's render; the remaining 25 are
  // only counted.
  ASSERT_EQ(lagoon->other_audio.size(), EXPORT_FOLDER_LISTED_LIMIT);
  for (const auto& e : lagoon->other_audio) EXPECT_EQ(e.match_label, LABEL_DIFFERENT_VERSION) << e.filename();
  EXPECT_EQ(lagoon->other_audio_omitted, static_cast<int64_t>(versions - EXPORT_FOLDER_LISTED_LIMIT));
  for (const auto& r : *rows) EXPECT_FALSE(r->audio_only) << r->name;
  EXPECT_EQ(lib.scanner->beat_audio(*lagoon).size(), versions);  // all of them on demand
}

TEST(ProjectScan, SharedRendersOverlappingRootsAndFolderNames) {
  Library lib;
  lib.write("Beats/Skyline.flp", T0);
  lib.write("Beats/Skyline 2.flp", T0);
  lib.write("Beats/Skyline.wav", T0);
  lib.write("Beats/Sub/Deep.flp", T0);
  // Forty a characters then b: against the pattern ^(a+)+$ the match can only fail after trying
  // many ways to split the a's.
  const std::string stall = std::string(40, 'a') + "b";
  lib.write("Beats/" + stall + "/Stalled.flp", T0);
  // Beats/Sub is also configured as an extra root inside the main root, so its project could be
  // found twice.
  lib.start({{"extra_beats_folders", Json::array({lib.tree.file("Beats/Sub")})},
             {"scan_exclude_patterns", Json::array({"^(a+)+$"})}});
  BeatRowsPtr rows = lib.full();
  const BeatRow* a = Library::find(rows, "Skyline");
  const BeatRow* b = Library::find(rows, "Skyline 2");
  ASSERT_TRUE(a && b);
  // Both projects list the folder's render; it is the primary render of the one it fits best.
  EXPECT_EQ(a->exports.at(0).filename(), "Skyline.wav");
  EXPECT_TRUE(b->exports.empty());
  ASSERT_EQ(b->other_audio.size(), 1u);
  EXPECT_EQ(b->other_audio[0].filename(), "Skyline.wav");
  EXPECT_EQ(b->other_audio[0].match_label, "different version render");
  int deep = 0;
  for (const auto& r : *rows) deep += r->name == "Deep" ? 1 : 0;
  // Deep appears once and keeps its folder relative to the main root.
  EXPECT_EQ(deep, 1);
  EXPECT_EQ(Library::find(rows, "Deep")->rel_folder, sep_join({"Beats", "Sub"}));
  // A pattern that would backtrack for ever stops at its match limit: the folder is walked.
  EXPECT_TRUE(Library::find(rows, "Stalled"));
  // A pattern stopped at its limit counts as no match.
  EXPECT_FALSE(lib.scanner->path_is_excluded(stall, stall));
}

// Cases met in real producer folders (other names): a project never shows another project's render
// as its own, and no project loses the render that is its own.
TEST(ProjectScan, EveryRenderIsThePrimaryOfTheProjectItBelongsTo) {
  Library lib;
  struct File {
    const char* rel;
    double mtime;
  };
  const File files[] = {
      // A version beside its parent: the render carries the version's name.
      {"Beats/Tide/Lagoon.flp", T0}, {"Beats/Tide/Lagoon v3.flp", T0 + kDay}, {"Beats/Tide/Lagoon v3.wav", T0 + kDay},
      // A copy beside the original.
      {"Beats/Glow/Afterglow.flp", T0}, {"Beats/Glow/Afterglow copy.flp", T0}, {"Beats/Glow/Afterglow.mp3", T0 + 60},
      // A different tempo in the name is a different beat; so is another stated version.
      {"Beats/Drill/hard drill type beat 145bpm.flp", T0},
      {"Exports/Sent/hard drill type beat 160bpm v2.wav", T0 + 60},
      {"Beats/Orbit/Orbit 140 bpm.flp", T0}, {"Exports/Sent/Orbit 150bpm.wav", T0 + 60},
      {"Beats/Dune/Dune v2.flp", T0}, {"Exports/Sent/Dune v3 master.wav", T0 + 60},
      // "New version": the copy keeps the parent's times and is not yet rendered.
      {"Beats/Harbor/Harbor.flp", T0}, {"Beats/Harbor/Harbor (Master).wav", T0 + 60},
      {"Beats/Harbor/Harbor v2.flp", T0},
      // The same song saved as FINAL: the more specific name owns the render.
      {"Beats/Night/Night Shift.flp", T0}, {"Beats/Night/Night Shift FINAL.flp", T0},
      {"Beats/Night/Night Shift FINAL (Master).wav", T0 + 60},
      // True duplicates in two folders both keep the render they equally fit.
      {"Beats/A/Nocturne.flp", T0}, {"Beats/B/Nocturne.flp", T0}, {"Exports/Sent/Nocturne.wav", T0 + 60},
      // A loose match stays a render to confirm.
      {"Beats/Ember/Ember.flp", T0}, {"Exports/Sent/Ember - Cold Lights.wav", T0},
      // Ordinary renders stay found.
      {"Beats/Mirage/Mirage.flp", T0}, {"Exports/Sent/Mirage (Master).wav", T0 + 60},
  };
  for (const auto& f : files) lib.write(f.rel, f.mtime);
  lib.start();
  BeatRowsPtr rows = lib.full();

  struct Expect {
    const char* project;
    const char* primary;  // "" for none
    // Whether the primary is a loose match that still has to be confirmed.
    bool possible;
  } expects[] = {
      {"Lagoon", "", false},
      {"Lagoon v3", "Lagoon v3.wav", false},
      {"Afterglow", "Afterglow.mp3", false},
      {"Afterglow copy", "", false},
      {"hard drill type beat 145bpm", "", false},
      {"Orbit 140 bpm", "", false},
      {"Dune v2", "", false},
      {"Harbor", "Harbor (Master).wav", false},
      {"Harbor v2", "", false},
      {"Night Shift", "", false},
      {"Night Shift FINAL", "Night Shift FINAL (Master).wav", false},
      {"Ember", "Ember - Cold Lights.wav", true},
      {"Mirage", "Mirage (Master).wav", false},
  };
  for (const auto& e : expects) {
    const BeatRow* r = Library::find(rows, e.project);
    ASSERT_TRUE(r) << e.project;
    EXPECT_EQ(r->exports.empty() ? "" : r->exports[0].filename(), e.primary) << e.project;
    // has_export follows whether a primary render exists.
    EXPECT_EQ(r->has_export, *e.primary != 0) << e.project;
    EXPECT_EQ(r->render_possible, e.possible) << e.project;
    if (!*e.primary) {
      EXPECT_EQ(r->export_state, "missing") << e.project;
    }
  }
  // A file taken away stays listed with the project, as another version's render.
  const BeatRow* lagoon = Library::find(rows, "Lagoon");
  ASSERT_TRUE(lagoon);
  ASSERT_EQ(lagoon->other_audio.size(), 1u);
  EXPECT_EQ(lagoon->other_audio[0].match_label, "different version render");
  EXPECT_FALSE(lagoon->other_audio[0].matched);
  // Both Nocturne copies hold Nocturne.wav as their primary render.
  int nocturnes = 0;
  for (const auto& r : *rows)
    if (r->name == "Nocturne") nocturnes += !r->exports.empty() && r->exports[0].filename() == "Nocturne.wav";
  EXPECT_EQ(nocturnes, 2);
  // The flag travels with the row through the project index file.
  std::optional<BeatRow> back = beat_row_from_json(util::Json::parse(util::dump(beat_row_to_json(*Library::find(rows, "Ember")))));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->render_possible);
}

TEST(ProjectScan, CoverArt) {
  test::TempDir dir;
  dir.write("Named/Night Shift.png");
  dir.write("Named/cover.jpg");
  dir.write("Named/a.webp");
  dir.write("Loose/.hidden.png");
  dir.write("Loose/b.JPG");
  dir.write("Loose/c.png");
  dir.write("Loose/a.txt");
  dir.mkdir("Loose/a.png.d");
  dir.write("None/readme.txt");
  // A file named like the project wins; the spaces around the name are trimmed first.
  EXPECT_EQ(find_cover_art(dir.file("Named"), " Night Shift "), dir.file("Named/Night Shift.png"));
  // Without one, cover.jpg is taken before a.webp.
  EXPECT_EQ(find_cover_art(dir.file("Named"), "Other"), dir.file("Named/cover.jpg"));
  // With neither, b.JPG is taken: the hidden image, the text file and the folder named like an
  // image are passed over, and the extension test ignores case.
  EXPECT_EQ(find_cover_art(dir.file("Loose"), "Other"), dir.file("Loose/b.JPG"));
  // No image, a missing folder and an empty folder path all give empty text.
  EXPECT_EQ(find_cover_art(dir.file("None"), "x"), "");
  EXPECT_EQ(find_cover_art(dir.file("Missing"), "x"), "");
  EXPECT_EQ(find_cover_art("", "x"), "");
}

TEST(ProjectScan, IdentitySurvivesAMoveAndKeepsEditsMadeDuringTheScan) {
  Library lib;
  const std::string old_path = lib.write("Beats/A/Dune.flp", T0);
  lib.write("Beats/Keep.flp", T0);
  lib.start();
  BeatRowsPtr first = lib.full();
  const BeatRow* dune = Library::find(first, "Dune");
  ASSERT_TRUE(dune);
  // The uid is what carries over after a move; the id depends on the path.
  const std::string uid = dune->project_uid;
  const std::string old_id = dune->id;
  const std::string keep_id = Library::find(first, "Keep")->id;
  {
    library::Document doc = library::load_data();
    ASSERT_TRUE(doc.beats.find(old_id));
    EXPECT_EQ(doc.beats.find(old_id)->project_uid, uid);
    // The record remembers the path the project was first seen under.
    EXPECT_EQ(doc.beats.find(old_id)->path_aliases, std::vector<std::string>{old_path});
  }
  {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    // A rating on the old record, which the moved project must keep.
    doc.beats.find_mut(old_id)->rating = 5;
    library::save_data(doc);
  }

  // Moved to another folder without being saved; a rating is given to another beat while the scan runs.
  fs::create_directories(lib.tree.file("Beats/B"));
  fs::rename(old_path, lib.tree.file("Beats/B/Dune.flp"));
  // The old scanner is dropped and a new one built after the hook is set, so the new one is given
  // the hook.
  lib.scanner.reset();
  // Saves a notes edit under the update lock while the scan runs; the scan's identity write-back
  // must not overwrite it.
  lib.env.before_identity_write_back = [&] {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    doc.beats.find_mut(keep_id)->notes = "typed during the scan";
    library::save_data(doc);
  };
  lib.scanner = std::make_unique<ProjectScanner>(lib.env);
  BeatRowsPtr second = lib.full();
  const BeatRow* moved = Library::find(second, "Dune");
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->id, old_id);
  EXPECT_EQ(moved->project_uid, uid);

  library::Document doc = library::load_data();
  const library::BeatMeta* rec = doc.beats.find(moved->id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->rating, 5);
  EXPECT_EQ(rec->project_uid, uid);
  // The old path and the new one.
  EXPECT_EQ(rec->path_aliases.size(), 2u);
  ASSERT_TRUE(doc.beats.find(old_id));  // the old record stays
  EXPECT_EQ(doc.beats.find(keep_id)->notes, "typed during the scan");
}

TEST(ProjectScan, MemoryCacheFastStartAndBackgroundScan) {
  Library lib;
  lib.write("Beats/Night Shift.flp", T0);
  lib.write("Exports/Night Shift.wav", T0);
  lib.start();
  BeatRowsPtr a = lib.scanner->scan_beats();  // a full scan
  EXPECT_EQ(lib.scanner->scan_beats(), a);    // within 90 seconds: the same list
  // 89 seconds later the cached list is still given, also to a fast read.
  lib.clock.advance(89);
  EXPECT_EQ(lib.scanner->scan_beats(false, true), a);
  // Two more seconds, 91 in all, pass the 90-second limit, so a new list is built.
  lib.clock.advance(2);
  BeatRowsPtr b = lib.scanner->scan_beats();
  EXPECT_NE(b, a);
  // Invalidating drops the rows in memory, and the next read scans again.
  lib.scanner->invalidate();
  EXPECT_FALSE(lib.scanner->cache_snapshot().rows);
  EXPECT_NE(lib.scanner->scan_beats(), b);

  // A new process: the fast reader gets the file's rows at once, and a scan runs behind it (held at
  // its write-back until the test has looked).
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  // Holds the background scan before its write-back until the test sets go, so the test sees it
  // still building.
  lib.env.before_identity_write_back = [&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return go; });
  };
  // A new scanner starts with an empty memory cache, as a new process would.
  lib.scanner = std::make_unique<ProjectScanner>(lib.env);
  BeatRowsPtr fast = lib.scanner->scan_beats(false, true);
  ASSERT_TRUE(fast);
  ASSERT_EQ(fast->size(), 1u);
  EXPECT_EQ((*fast)[0]->exports.at(0).filename(), "Night Shift.wav");
  util::OrderedJson meta = lib.scanner->meta_snapshot().to_json();
  EXPECT_EQ(meta["project_index_cached"], true);
  EXPECT_EQ(meta["projects_indexed"], 1);
  EXPECT_EQ(meta["project_index_file"], app::paths().project_index_file);
  EXPECT_EQ(meta["scan_mode"], "full");  // from the file's own meta
  BackgroundScanStatus bg = lib.scanner->background_status();
  EXPECT_TRUE(bg.building);
  EXPECT_GT(bg.last_started, 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  lib.wait_background();
  // Once the background scan ends, its own meta replaces the one read from the file.
  EXPECT_EQ(lib.scanner->meta_snapshot().to_json()["scan_mode"], "fast-background");
  EXPECT_EQ(lib.scanner->meta_snapshot().to_json()["partial_audio_index"], false);  // it waited for the index
  EXPECT_EQ(lib.scanner->background_status().last_error, "");
  // Not again within 45 seconds unless forced.
  EXPECT_FALSE(lib.scanner->start_background(false, false));
  lib.clock.advance(46);
  // 46 seconds on, with the second flag set, a background scan starts again.
  EXPECT_TRUE(lib.scanner->start_background(false, true));
  lib.wait_background();

  // Another export folder: the file belongs to another configuration and is not used.
  lib.app->set_config({{"export_folders", Json::array({lib.exports(), lib.tree.file("Beats")})}});
  lib.scanner = std::make_unique<ProjectScanner>(lib.env);
  EXPECT_FALSE(lib.scanner->read_index_cache());
}

// At start-up the saved list is loaded before the window asks for it: the first reader then gets
// that list from memory instead of reading the file again. Without a file nothing happens (the
// first reader's scan runs as before).
TEST(ProjectScan, WarmStartLoadsTheSavedListForTheFirstReader) {
  Library lib;
  lib.write("Beats/Night Shift.flp", T0);
  lib.write("Exports/Night Shift.wav", T0);
  lib.start();
  // With no saved file, warm start neither loads rows nor starts a scan.
  lib.scanner->warm_start();
  EXPECT_FALSE(lib.scanner->cache_snapshot().rows) << "no file yet: nothing loaded";
  EXPECT_FALSE(lib.scanner->background_status().building) << "and no scan started";
  ASSERT_EQ(lib.scanner->scan_beats()->size(), 1u);
  // Writes the file the next scanner warms from.
  lib.scanner->flush_index_file();

  lib.scanner = std::make_unique<ProjectScanner>(lib.env);
  lib.scanner->warm_start();
  BeatRowsPtr warm = lib.scanner->cache_snapshot().rows;
  ASSERT_TRUE(warm);
  ASSERT_EQ(warm->size(), 1u);
  EXPECT_EQ((*warm)[0]->exports.at(0).filename(), "Night Shift.wav");
  EXPECT_GT(lib.scanner->background_status().last_started, 0) << "the fresh scan starts behind it";
  lib.wait_background();
  BeatRowsPtr fresh = lib.scanner->cache_snapshot().rows;
  EXPECT_EQ(lib.scanner->scan_beats(false, true), fresh) << "the reader gets the list in memory";
}

// While the saved list loads, its first rows are there for the window's first request as soon as
// they are read; once it is loaded the list itself answers.
TEST(ProjectScan, TheSavedListsFirstRowsAnswerWhileTheRestLoads) {
  Library lib;
  // Five projects more than the head holds.
  for (size_t i = 0; i < PROJECT_INDEX_HEAD_ROWS + 5; ++i) lib.write("Beats/Song " + std::to_string(i) + ".flp", T0);
  lib.start();
  EXPECT_FALSE(lib.scanner->loading_head(300)) << "nothing loads";
  BeatRowsPtr scanned = lib.scanner->scan_beats();
  ASSERT_EQ(scanned->size(), PROJECT_INDEX_HEAD_ROWS + 5);
  lib.scanner->flush_index_file();

  std::mutex mu;
  std::condition_variable cv;
  bool handed = false, go = false;
  // Runs after the head is handed over: tells the test, then holds the loader until go, so the
  // test can look while the rest is unread.
  lib.env.after_index_head = [&] {
    std::unique_lock<std::mutex> lock(mu);
    handed = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  };
  lib.scanner = std::make_unique<ProjectScanner>(lib.env);
  // warm_start runs on its own thread because it blocks inside the hook.
  std::thread warm([&] { lib.scanner->warm_start(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return handed; });
  }
  // Asks for 300 rows, fewer than the head holds.
  std::optional<ProjectIndexHead> head = lib.scanner->loading_head(300);
  // On failure the loader is released and joined before the test fails, so the thread is not left
  // waiting.
  if (!head) {
    {
      std::lock_guard<std::mutex> lock(mu);
      go = true;
    }
    cv.notify_all();
    warm.join();
    FAIL() << "no head while the rest is read";
  }
  EXPECT_EQ(head->total, scanned->size());
  EXPECT_EQ(head->rows->size(), 300u);
  for (size_t i = 0; i < std::min<size_t>(300, head->rows->size()); ++i)
    EXPECT_EQ((*head->rows)[i]->id, (*scanned)[i]->id) << i;
  EXPECT_FALSE(lib.scanner->loading_head(PROJECT_INDEX_HEAD_ROWS + 1)) << "more rows than the head holds";
  EXPECT_FALSE(lib.scanner->cache_snapshot().rows) << "the list is not published before it is whole";
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  warm.join();
  EXPECT_FALSE(lib.scanner->loading_head(300)) << "loaded: the list itself answers";
  ASSERT_TRUE(lib.scanner->cache_snapshot().rows);
  EXPECT_EQ(lib.scanner->cache_snapshot().rows->size(), scanned->size());
  // Waits for the scan that warm start began.
  lib.wait_background();
}

TEST(ProjectScan, FastScanWithoutIndexIsPartialAndKeepsTheFile) {
  Library lib;
  lib.write("Beats/Night Shift.flp", T0);
  lib.write("Exports/Night Shift.wav", T0);
  // The audio index build waits until the test lets it go.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Replaces the audio index's folder walk with one that blocks until release, so the index stays
  // unbuilt during the fast scan.
  lib.audio_env.walk = [&](const std::string& root, const std::function<void(platform::WalkDir&)>& visit,
                           const platform::ListOptions& o) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    return platform::walk_tree(root, visit, o);
  };
  lib.start();
  // A forced fast scan does not wait for the index: no export is known yet, the meta marks the
  // index as partial, and no index file is written.
  BeatRowsPtr rows = lib.scanner->scan_beats(true, true);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0]->exports.empty());
  EXPECT_EQ(lib.scanner->meta_snapshot().to_json()["partial_audio_index"], true);
  EXPECT_FALSE(util::file_exists(app::paths().project_index_file));
  EXPECT_TRUE(lib.audio->building());

  // A full scan waits for the running build and uses it.
  std::atomic<bool> done{false};
  BeatRowsPtr full;
  // The full scan runs on its own thread because it blocks on the held build.
  std::thread t([&] {
    full = lib.scanner->scan_beats(true, false);
    done = true;
  });
  // After 100 ms the full scan has still not returned, because it waits for the build.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)[0]->exports.at(0).filename(), "Night Shift.wav");
  lib.wait_background();
  // With the build used, the index counts as complete and the file is written.
  EXPECT_EQ(lib.scanner->meta_snapshot().to_json()["partial_audio_index"], false);
  EXPECT_TRUE(util::file_exists(app::paths().project_index_file));
}

TEST(ProjectScan, ForcedFastScanIsRecordedAsFull) {
  Library lib;
  lib.write("Beats/One.flp", T0);
  // No export folders, so no result depends on the audio index.
  lib.start({{"export_folders", Json::array()}});
  lib.scanner->scan_beats(true, true);
  util::OrderedJson meta = lib.scanner->meta_snapshot().to_json();
  EXPECT_EQ(meta["scan_mode"], "full");
  EXPECT_EQ(meta["partial_audio_index"], false);  // no export folder: nothing is missing
  EXPECT_TRUE(util::file_exists(app::paths().project_index_file));
}

TEST(ProjectScan, NoExistingRoot) {
  Library lib;
  lib.start({{"beats_root", lib.tree.file("Nowhere")}});
  BeatRowsPtr rows = lib.full();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  util::OrderedJson meta = lib.scanner->meta_snapshot().to_json();
  EXPECT_EQ(meta["scan_status"], "No configured project folders were available.");
  EXPECT_EQ(meta["scan_paths"], util::OrderedJson::array({lib.tree.file("Nowhere")}));
  EXPECT_EQ(meta["projects_indexed"], 0);
  // An empty result writes no index file.
  EXPECT_FALSE(util::file_exists(app::paths().project_index_file));

  // The health snapshot reports the same missing root.
  util::OrderedJson health = runtime_health_snapshot();
  EXPECT_EQ(health["ok"], false);
  EXPECT_EQ(health["missing_paths"], util::OrderedJson::array({lib.tree.file("Nowhere")}));
}

TEST(ProjectScan, IncrementalArgumentsRescanOnlyCandidateFolders) {
  Library lib;
  lib.write("Beats/Old/Old One.flp", T0);
  lib.write("Beats/Other/Other One.flp", T0);
  lib.start();
  BeatRowsPtr base = lib.full();
  lib.write("Beats/New/Brand New.flp", T0 + kDay);
  lib.write("Beats/Other/Other Two.flp", T0 + kDay);  // not a candidate: not picked up
  // Only Beats/New is a candidate; the base rows supply the other folders' projects.
  FolderKeys candidates = {project_folder_key(lib.tree.file("Beats/New"))};
  CandidateFolders filter(candidates);
  ScanRequest req;
  req.force = true;
  req.folders = &filter;
  req.base = base;
  BeatRowsPtr rows = lib.scanner->scan(req);
  std::vector<std::string> names;
  for (const auto& r : *rows) names.push_back(r->name);
  // Brand New is newest, at T0 plus a day, ahead of the two base rows.
  EXPECT_EQ(names, (std::vector<std::string>{"Brand New", "Old One", "Other One"}));
  util::OrderedJson meta = lib.scanner->meta_snapshot().to_json();
  EXPECT_EQ(meta["scan_mode"], "incremental");
  EXPECT_EQ(meta["new_projects"], 1);
  // Four folders checked and three skipped: only New was walked again.
  EXPECT_EQ(meta["project_folders_checked"], 4);  // Beats, New, Old, Other
  EXPECT_EQ(meta["scan_status"], "Checked 4 folders, skipped 3 unchanged, found 1 new.");
}

TEST(ProjectScan, StatusText) {
  auto meta = [](util::OrderedJson m) { return format_scan_status(ScanMeta::from_json(m)); };
  EXPECT_EQ(meta({{"scan_mode", "incremental"}, {"project_folders_checked", 412}, {"project_folders_skipped", 409},
                  {"new_projects", 1}}),
            "Checked 412 folders, skipped 409 unchanged, found 1 new.");
  // Absent counts are left out of the text: no skipped or new part here.
  EXPECT_EQ(meta({{"scan_mode", "incremental"}, {"project_folders_checked", 3}, {"updated_projects", 2}}),
            "Checked 3 folders, updated 2.");
  EXPECT_EQ(meta({{"scan_mode", "full"}, {"projects_indexed", 12}, {"last_scan_duration_ms", 340}}),
            "Verified 12 projects in 340 ms.");
  // A fast-background meta keeps the stored status text.
  EXPECT_EQ(meta({{"scan_mode", "fast-background"}, {"scan_status", "earlier text"}}), "earlier text");
  EXPECT_EQ(ScanMeta().to_json()["scan_mode"], "idle");
  EXPECT_TRUE(ScanMeta().to_json()["last_scan_started_at"].is_null());
  // The meta survives the project index file: written and read back, the same fields.
  ScanMeta m;
  m.scan_mode = "full";
  m.version_groups = 3;
  m.project_index_file = "/x/index.json";
  // to_json and from_json give back the same fields.
  EXPECT_EQ(ScanMeta::from_json(m.to_json()).to_json(), m.to_json());
}

TEST(ProjectScan, FoldersChangedHookDropsTheRows) {
  test::TestApp app;
  register_scan_hooks();
  register_scan_hooks();  // once only
  // Puts two default rows into the shared scanner's cache, so the hook has rows to drop.
  project_scanner().install(std::make_shared<const BeatRows>(
      BeatRows{std::make_shared<const BeatRow>(), std::make_shared<const BeatRow>()}));
  EXPECT_TRUE(beats_cache_snapshot().rows);
  app::fire(app::Hook::FoldersChanged);
  EXPECT_FALSE(beats_cache_snapshot().rows);
}

TEST(ProjectScan, PathUnderRoot) {
  test::TempDir dir;
  dir.mkdir("lib/a");
  dir.mkdir("lib2");
  EXPECT_TRUE(is_path_under_root(dir.file("lib/a/x.wav"), dir.file("lib")));
  // A root given with a trailing slash still counts as holding itself.
  EXPECT_TRUE(is_path_under_root(dir.file("lib"), dir.file("lib/")));
  // Dot-dot parts are resolved before comparing: lib/a/../b is lib/b.
  EXPECT_TRUE(is_path_under_root(dir.file("lib/a/../b"), dir.file("lib")));
  // lib2 begins with the text lib but is not under it, so the test is by whole path parts.
  EXPECT_FALSE(is_path_under_root(dir.file("lib2/x"), dir.file("lib")));
  EXPECT_FALSE(is_path_under_root(dir.file("lib/../x"), dir.file("lib")));
  // An empty path or an empty root is never under anything.
  EXPECT_FALSE(is_path_under_root("", dir.file("lib")));
  EXPECT_FALSE(is_path_under_root(dir.file("lib"), ""));
}

}  // namespace
}  // namespace wrenly::scan
