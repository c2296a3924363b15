/*
 * Checks the project index cache: the scan key built from settings, writing rows to a JSON file
 * and reading them back, the compact forms the writer uses for audio files, entries and claims,
 * and the cases where a file must be refused. Rows are built by hand with make_entry,
 * make_audio_meta and make_audio_only_row. They are turned into text with project_index_text or
 * written with write_project_index_cache, then parsed with parse_project_index_text or
 * read_project_index_cache under a key from key_of and a time near kNow. A head sink passed to the
 * parser checks that a file of many rows hands over its first rows before the rest.
 */
#include "scan/project_index.h"

#include "scan/groups.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

#include <gtest/gtest.h>

namespace wrenly::scan {
namespace {

// A fixed current time in seconds, given to both writer and reader, so each age check is decided
// only by the offset a test adds to it.
constexpr double kNow = 1.8e9;

// Builds a scan key from default settings with only the project roots and export folders set, so
// two keys from this helper differ exactly when those lists do.
util::Json key_of(const std::vector<std::string>& roots, const std::vector<std::string>& exports) {
  settings::Values v;
  v.beats_roots = roots;
  v.export_folders = exports;
  return project_scan_key(v);
}

// Two rows that share one audio file: the project row claims the same file that the audio-only row
// is built from, so the writer can describe it once and the reader can rebuild one shared record
// for both.
BeatRows sample_rows() {
  BeatRow p;
  p.id = "/b/song.flp";
  p.flp_path = "/b/Song.flp";
  p.name = "Song";
  p.project_uid = "prj_0011223344556677";
  p.modified = 1.7e9;
  // A name with non-ASCII bytes, so the round trip also covers text that needs escaping in JSON.
  p.exports.push_back(make_entry("/b/Song \xE6\x9D\xB1.wav", "exact", true, 144.0, "local"));
  p.has_export = true;
  p.export_count = 1;
  // The orphan file's time, 1.6e9, reappears as the last value of its entry in the written audio
  // table checked below.
  AudioMeta a = make_audio_meta("/e/Orphan.wav", "/e", "/e/Orphan.wav", "/e", "Orphan.wav", 10, 1.6e9);
  p.claimed_audio.push_back(a.file);  // the same file as the audio-only row's
  return {std::make_shared<const BeatRow>(p), std::make_shared<const BeatRow>(make_audio_only_row(a))};
}

// Blank entries are dropped, a trailing slash and a dot part resolve to the plain folder, and the
// roots keep their configured order, B before A, rather than being sorted.
TEST(ProjectIndex, ScanKeyResolvesFoldersInConfiguredOrder) {
  test::TempDir dir;
  dir.mkdir("B");
  dir.mkdir("A");
  util::Json k = key_of({dir.file("B/"), "  ", dir.file("A/./")}, {dir.file("A")});
  // A reader given a key with any other version refuses the file, as
  // RefusesStaleForeignAndMalformedFiles checks with version 3.
  EXPECT_EQ(k["version"], 2);
  const std::string a = util::resolve_path(dir.file("A")), b = util::resolve_path(dir.file("B"));
  EXPECT_EQ(k["beats_roots"], util::Json::array({b, a}));
  EXPECT_EQ(k["export_folders"], util::Json::array({a}));
  // key_of never sets this flag, so its true value comes from the default settings.
  EXPECT_EQ(k["exclude_duplicates_from_progress"], true);
}

// Compares rows by value and in order; pointers are not compared, because reading builds new
// records.
bool same_rows(const BeatRows& a, const BeatRows& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(*a[i] == *b[i])) return false;
  return true;
}

TEST(ProjectIndex, WritesAndReadsBack) {
  test::TempDir dir;
  // The file goes into a data folder that the test never creates itself.
  const std::string path = dir.file("data/project_index_v070.json");
  const util::Json key = key_of({"/b"}, {"/e"});
  util::OrderedJson meta = {{"scan_mode", "full"}, {"projects_indexed", 2}};
  BeatRows rows = sample_rows();
  ASSERT_TRUE(write_project_index_cache(path, rows, meta, key, kNow));

  // Reads the raw text as well, to check the compact layout and not only that the rows come back.
  util::Json doc = util::Json::parse(dir.read("data/project_index_v070.json"));
  EXPECT_EQ(doc["schema"], "wrenly-project-index-v070");
  // Each file is described once, after its folder; entries refer to it by number.
  EXPECT_EQ(doc["audio"], util::Json::parse(R"(["/b/", [0, "Song \u6771.wav", "", 0.0, 0.0],
                                                  "/e/", [1, "Orphan.wav", "", 0.0, 1.6e9]])"));
  // A short export entry holds three values; the first is the file's number in the audio table and
  // the second the match score, 144 here.
  ASSERT_EQ(doc["beats"][0]["exports"][0].size(), 3u);
  EXPECT_EQ(doc["beats"][0]["exports"][0][0], 0);
  EXPECT_EQ(doc["beats"][0]["exports"][0][1], 144.0);
  // created_at keeps the time passed to the writer, and created_at_iso holds the same moment as
  // ISO text in UTC.
  EXPECT_EQ(doc["created_at"], kNow);
  EXPECT_EQ(doc["created_at_iso"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(doc["scan_meta"]["scan_mode"], "full");

  // Read back one minute after writing, well inside the age limit.
  auto f = read_project_index_cache(path, key, kNow + 60);
  ASSERT_TRUE(f);
  EXPECT_TRUE(same_rows(*f->beats, rows));
  // Rows that name the same file share one record after reading.
  ASSERT_EQ((*f->beats)[0]->claimed_audio.size(), 1u);
  // Row 1 is the audio-only row, whose only export is the orphan file that row 0 also claims.
  EXPECT_EQ((*f->beats)[0]->claimed_audio[0].get(), (*f->beats)[1]->exports[0].file.get());
  EXPECT_EQ(f->created_at, kNow);
  EXPECT_EQ(f->path, path);
  EXPECT_EQ(f->scan_meta["projects_indexed"], 2);
}

// Files, entries and claims in every written form come back as they were: a path that does not end
// in its file name, a label or source the short form has no number for, claims in and out of runs,
// and a file written in the longer forms of earlier versions.
TEST(ProjectIndex, ShortFormsRoundTripAndLongFormsAreStillRead) {
  BeatRow p;
  p.id = "/b/x.flp";
  p.flp_path = "/b/X.flp";
  p.name = "X";
  p.exports.push_back(make_entry("/b/X.wav", "exact", true, 120.0, "local"));
  // The version-render flag is true here, so the long-form rewrite below must give it as 1.
  p.exports[0].is_version_render = true;
  ExportEntry renamed = make_entry("/e/Old Name.wav", "strong", false, 88.5, "export_folder");
  // The file's name differs from the last part of its path, so this file cannot be written as a
  // folder number plus a name.
  renamed.file = make_audio_file("Shown Name.wav", "/e/Old Name.wav", "", 1.5, 1.7e9);  // path without the name
  p.other_audio.push_back(renamed);
  // A label and a source of their own, so this entry cannot use the three-value short form.
  p.other_audio.push_back(make_entry("/e/Odd.wav", "a label of its own", false, 61.0, "a source of its own"));
  std::vector<AudioFileRef> claimable;
  // Six files that q lists as other audio and p claims, so claims refer to table numbers shared
  // between rows.
  for (int i = 0; i < 6; ++i) claimable.push_back(make_entry("/e/Take " + std::to_string(i) + ".wav").file);
  BeatRow q = p;
  q.id = "/b/y.flp";
  q.flp_path = "/b/Y.flp";
  q.exports.clear();
  q.other_audio.clear();
  for (const AudioFileRef& f : claimable) q.other_audio.push_back(make_entry(f->path, "other", false, 60, "export_folder"));
  // p claims the six files out of their creation order, and q claims only the last one, which p
  // claims too.
  p.claimed_audio = {claimable[0], claimable[1], claimable[2], claimable[4], claimable[3], claimable[5]};
  q.claimed_audio = {claimable[5]};
  const BeatRows rows = {std::make_shared<const BeatRow>(p), std::make_shared<const BeatRow>(q)};
  const util::Json key = key_of({"/b"}, {"/e"});

  // Builds the file text in memory and parses it at the same time value, so age plays no part.
  const std::string text = project_index_text(rows, util::OrderedJson::object(), key, kNow);
  auto f = parse_project_index_text(text, key, kNow);
  ASSERT_TRUE(f);
  EXPECT_TRUE(same_rows(*f->beats, rows));
  const BeatRow& back = *(*f->beats)[0];
  EXPECT_EQ(back.other_audio[0].filename(), "Shown Name.wav");
  EXPECT_EQ(back.other_audio[0].path(), "/e/Old Name.wav");
  EXPECT_EQ(back.other_audio[1].match_label, "a label of its own");
  EXPECT_EQ(back.claimed_audio.size(), 6u);

  // The same rows in the longer forms: every file and entry written out.
  util::Json doc = util::Json::parse(text);
  // Rebuilds the audio table in the long form: a string is a folder, remembered by its position;
  // an entry that starts with a string is already long and kept; an entry that starts with a
  // number is folder number, name and three values, rewritten as name, joined path and the same
  // three values.
  util::Json table = util::Json::array(), folders = util::Json::array();
  for (const util::Json& t : doc["audio"]) {
    if (t.is_string()) folders.push_back(t);
    else if (t[0].is_string()) table.push_back(t);
    else table.push_back({t[1], folders[t[0].get<size_t>()].get<std::string>() + t[1].get<std::string>(), t[2], t[3], t[4]});
  }
  // Expands each row's short entries and its claim runs into the long forms, row by row.
  for (size_t r = 0; r < rows.size(); ++r) {
    util::Json& row = doc["beats"][r];
    const BeatRow& from = *(*f->beats)[r];
    for (const char* list : {"exports", "other_audio"}) {
      if (!row.contains(list)) continue;
      const auto& entries = std::string(list) == "exports" ? from.exports : from.other_audio;
      for (size_t i = 0; i < row[list].size(); ++i) {
        util::Json& e = row[list][i];
        const ExportEntry& was = entries.at(i);
        // A three-value entry is short: it becomes file, matched flag, score, label, source and
        // version-render flag, with the values the short form leaves out taken from the rows read
        // back.
        if (e.size() == 3)
          e = {e[0], was.matched ? 1 : 0, e[1], std::string(was.match_label), std::string(was.source_type),
               was.is_version_render ? 1 : 0};
      }
    }
    // A non-negative claim is a file number; a negative claim -n stands for the n numbers after
    // the previous claim. Example: [3, -2] becomes 3, then 4 and 5, giving [3, 4, 5].
    util::Json claims = util::Json::array();
    for (const util::Json& c : row["claimed_audio"]) {
      if (c.get<int64_t>() >= 0) claims.push_back(c);
      else for (int64_t i = 1; i <= -c.get<int64_t>(); ++i) claims.push_back(claims.back().get<int64_t>() + 1);
    }
    row["claimed_audio"] = claims;
  }
  doc["audio"] = table;
  // The parser must still accept the long forms and give back the same rows.
  auto longer = parse_project_index_text(util::dump(doc), key, kNow);
  ASSERT_TRUE(longer);
  EXPECT_TRUE(same_rows(*longer->beats, rows));
}

TEST(ProjectIndex, RefusesStaleForeignAndMalformedFiles) {
  const util::Json key = key_of({"/b"}, {"/e"});
  const std::string good = project_index_text(sample_rows(), util::OrderedJson::object(), key, kNow);
  auto with = [&](const std::function<void(util::Json&)>& change) {
    util::Json j = util::Json::parse(good);
    change(j);
    return util::dump(j);
  };
  // The age limit lies between 13 days and 14 days plus one second: a file 13 days old is read,
  // one a second past 14 days is refused.
  const double day = 86400;
  EXPECT_TRUE(parse_project_index_text(good, key, kNow + 13 * day));
  EXPECT_FALSE(parse_project_index_text(good, key, kNow + 14 * day + 1));
  // Another configuration: an export folder added.
  EXPECT_FALSE(parse_project_index_text(good, key_of({"/b"}, {"/e", "/f"}), kNow));
  // The same settings with a higher key version: the whole key must match, not just the folders.
  util::Json newer = key;
  newer["version"] = 3;
  EXPECT_FALSE(parse_project_index_text(good, newer, kNow));

  // Each text is parsed one day after kNow, inside the age limit, so only its shape decides
  // whether it is read.
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"not JSON", "{\"beats\": [", false},
      {"not an object", "[]", false},
      {"beats not a list", with([](util::Json& j) { j["beats"] = util::Json::object(); }), false},
      {"a row without id", with([](util::Json& j) { j["beats"][0].erase("id"); }), false},
      {"a row with an empty id", with([](util::Json& j) { j["beats"][1]["id"] = ""; }), false},
      {"a project row without path", with([](util::Json& j) { j["beats"][0]["flp_path"] = ""; }), false},
      {"a row that is not an object", with([](util::Json& j) { j["beats"].push_back(3); }), false},
      {"a row that is a list", with([](util::Json& j) { j["beats"].push_back(util::Json::array({j["beats"][0]})); }), false},
      {"rows under names", with([](util::Json& j) { j["beats"] = util::Json{{"a", j["beats"][0]}}; }), false},
      {"rows in a list elsewhere", with([](util::Json& j) { j["other"] = util::Json::array({util::Json::object()}); }), true},
      {"created_at text", with([](util::Json& j) { j["created_at"] = "yesterday"; }), false},
      {"created_at missing never ages", with([](util::Json& j) { j.erase("created_at"); }), true},
      {"created_at false never ages", with([](util::Json& j) { j["created_at"] = false; }), true},
      {"schema is not checked", with([](util::Json& j) { j["schema"] = "other"; }), true},
      {"no rows", with([](util::Json& j) { j["beats"] = util::Json::array(); }), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_project_index_text(c.text, key, kNow + day).has_value(), c.valid) << c.what;
  // Without a creation time a file never ages out.
  EXPECT_TRUE(parse_project_index_text(with([](util::Json& j) { j.erase("created_at"); }), key, kNow + 300 * day));
  // A file that does not exist gives no result rather than an error.
  EXPECT_FALSE(read_project_index_cache("/nonexistent/project_index_v060.json", key, kNow));
}

// The file reader streams rows into records; rows of unexpected shapes must come out as the
// reader of one row object gives them.
TEST(ProjectIndex, StreamedRowsMatchTheRowReader) {
  const util::Json key = key_of({"/b"}, {"/e"});
  // Rows with wrong types on purpose: nested values where text is expected, an object where a list
  // is expected, the largest unsigned 64-bit integer, a huge negative time and an id key given
  // twice.
  const util::Json odd_rows = util::Json::parse(R"([
    {"id": "a", "flp_path": "/b/a.flp", "name": {"nested": [1, {"x": 2}]}, "year": 2020.7, "is_favs": [0],
     "exports": {"filename": "x.wav"}, "other_audio": [3, [{"filename": "in a list"}], {"filename": "kept.wav",
     "matched": "yes", "size_mb": "big", "extra": {"deep": [true]}, "modified": 12}, null],
     "version_count": 18446744073709551615, "unknown": [[[]]], "has_export": {}},
    {"id": "b", "flp_path": 7, "audio_only": 1, "tags": ["ignored"], "modified": -1e300,
     "other_audio": [], "exports": [{"path": "/b/b.wav", "is_version_render": 1}], "year": "2020"},
    {"flp_path": "/b/c.flp", "id": "c", "id": "c2", "version_kind": null}
  ])");
  // scan_meta holds a key named beats, so the streaming reader must find the rows only at the top
  // level.
  util::Json file = {{"scan_meta", {{"beats", {1, 2}}}}, {"scan_key", key}, {"created_at", kNow}, {"beats", odd_rows}};
  auto f = parse_project_index_text(util::dump(file), key, kNow);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->beats->size(), 3u);
  // Each streamed row must equal what beat_row_from_json gives for the same object, so the two
  // readers agree field by field.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*(*f->beats)[i], *beat_row_from_json(odd_rows[i])) << i;
  EXPECT_EQ(f->scan_meta["beats"], util::Json({1, 2}));
  const BeatRow& a = *(*f->beats)[0];
  // Of other_audio only the object with a filename is kept; the number, the nested list and null
  // are dropped.
  ASSERT_EQ(a.other_audio.size(), 1u);
  EXPECT_EQ(a.other_audio[0].filename(), "kept.wav");
  // matched given as the text yes reads as true.
  EXPECT_TRUE(a.other_audio[0].matched);
  // year 2020.7 reads as 2020.
  EXPECT_EQ(a.year, 2020);
  // With id given twice, the later value c2 is the one kept.
  EXPECT_EQ((*f->beats)[2]->id, "c2");
}

// A file of many rows starts with its first rows on their own, which the reader hands over (with the
// number of rows) before it reads the rest; the rest reads as before.
TEST(ProjectIndex, AFileOfManyRowsHandsOverItsFirstRowsFirst) {
  const util::Json key = key_of({"/b"}, {"/e"});
  // Builds n rows, each with its own exact render, one export-folder file shared by all rows, and
  // one claimed file named Claimed i.
  auto many = [](size_t n) {
    BeatRows rows;
    for (size_t i = 0; i < n; ++i) {
      BeatRow p;
      p.id = "/b/song " + std::to_string(i) + ".flp";
      p.flp_path = p.id;
      p.name = "Song " + std::to_string(i);
      p.exports.push_back(make_entry("/b/Song " + std::to_string(i) + ".wav", "exact", true, 144.0, "local"));
      p.exports.push_back(make_entry("/e/Shared.wav", "possible", false, 80.0, "export_folder"));
      p.claimed_audio.push_back(make_entry("/e/Claimed " + std::to_string(i) + ".wav", "possible", false, 60.0,
                                           "export_folder").file);
      rows.push_back(std::make_shared<const BeatRow>(std::move(p)));
    }
    return rows;
  };
  // Counts head callbacks and keeps the last head handed over.
  struct Seen {
    int calls = 0;
    ProjectIndexHead head;
  };
  auto read = [&](const std::string& text, const util::Json& with_key, Seen& seen) {
    // The sink receives the head; the test expects one call for a file larger than the head and
    // none otherwise.
    const ProjectIndexHeadSink sink{[&seen](ProjectIndexHead h) {
      ++seen.calls;
      seen.head = std::move(h);
    }};
    return parse_project_index_text(text, with_key, kNow, &sink);
  };

  // Three rows more than the head holds, so the file has a separate head part.
  const size_t n = PROJECT_INDEX_HEAD_ROWS + 3;
  const BeatRows rows = many(n);
  const std::string text = project_index_text(rows, util::OrderedJson::object(), key, kNow);
  Seen seen;
  auto f = read(text, key, seen);
  ASSERT_TRUE(f);
  EXPECT_TRUE(same_rows(*f->beats, rows)) << "the head rows are not read into the list twice";
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.head.total, n);
  // The head's rows leave out the files they claim (no answer shows them), and its file table with them.
  BeatRows unclaimed;
  // The expected head: the first PROJECT_INDEX_HEAD_ROWS rows with their claims removed.
  for (size_t i = 0; i < PROJECT_INDEX_HEAD_ROWS; ++i) {
    BeatRow r = *rows[i];
    r.claimed_audio.clear();
    unclaimed.push_back(std::make_shared<const BeatRow>(std::move(r)));
  }
  EXPECT_TRUE(same_rows(*seen.head.rows, unclaimed));
  // The text before the audio table is where the head part lies; no claimed file name may appear
  // in it.
  const std::string head_part = text.substr(0, text.find("\"audio\""));
  EXPECT_EQ(head_part.find("Claimed "), std::string::npos);
  EXPECT_LT(text.find("\"head_beats\""), text.find("\"audio\"")) << "written before the rest";

  // None of these hands over a head: a file no larger than the head, a file refused for its key,
  // and a file without beat_count, which is still read in full.
  struct Case {
    const char* what;
    std::string text;
    util::Json key;
    bool valid;
  } cases[] = {
      {"no more rows than the head", project_index_text(many(PROJECT_INDEX_HEAD_ROWS), {}, key, kNow), key, true},
      {"another configuration", text, key_of({"/b"}, {"/e", "/f"}), false},
      {"no count of rows", [&] {
         util::Json j = util::Json::parse(text);
         j.erase("beat_count");
         return util::dump(j);
       }(), key, true},
  };
  for (const auto& c : cases) {
    Seen none;
    EXPECT_EQ(read(c.text, c.key, none).has_value(), c.valid) << c.what;
    EXPECT_EQ(none.calls, 0) << c.what;
  }
}

TEST(ProjectIndex, SweepsOldTemporaryFilesAndSurvivesAFailedWrite) {
  test::TempDir dir;
  // Temporary files two hours and five minutes old: only the old one with the project_index prefix
  // is removed; the recent one and the other prefix stay.
  dir.write("project_index_old.tmp", "x", kNow - 7200);
  dir.write("project_index_recent.tmp", "x", kNow - 300);
  dir.write("other_old.tmp", "x", kNow - 7200);
  const util::Json key = key_of({"/b"}, {});
  // The sweep happens during a successful write into the same folder.
  ASSERT_TRUE(write_project_index_cache(dir.file("project_index_v060.json"), sample_rows(), {}, key, kNow));
  EXPECT_FALSE(dir.exists("project_index_old.tmp"));
  EXPECT_TRUE(dir.exists("project_index_recent.tmp"));
  EXPECT_TRUE(dir.exists("other_old.tmp"));

  // The target is a folder: the write fails, is logged, and the old file (none here) stays.
  test::LogCapture log;
  dir.mkdir("blocked/project_index_v060.json");
  EXPECT_FALSE(write_project_index_cache(dir.file("blocked/project_index_v060.json"), sample_rows(), {}, key, kNow));
  // The failure shows as a false result and a log line, and the test goes on running.
  EXPECT_TRUE(log.contains("Could not write project index cache: "));
}

}  // namespace
}  // namespace wrenly::scan
