/*
 * Checks that a BeatRow becomes JSON with a fixed key order, and that the fast string writer and
 * the ordered-JSON builder give the same document. Also checks that beat_row_from_json reads that
 * document back to an equal row. sample_row builds one project row with a single export and one
 * version render in other_audio, and most tests change a field or two of it before writing.
 * Further cases cover audio-only rows, fields kept out of the written form, repair of bad UTF-8
 * and non-finite numbers, lenient reading of mistyped fields, and the date, id and file-type
 * helpers.
 */
#include "scan/beat_row.h"

#include "scan/groups.h"
#include "util/json.h"

#include <gtest/gtest.h>

namespace wrenly::scan {
namespace {

// The row's modified time lies about 100 seconds after its export's time, which fits the outdated
// export_state set below.
BeatRow sample_row() {
  BeatRow r;
  // The id is flp_path lower-cased, the same form beat_id_for_path gives in the last test.
  r.id = "/beats/night shift.flp";
  r.project_uid = "prj_0123456789abcdef";
  r.name = "Night Shift";
  r.flp_path = "/beats/Night Shift.flp";
  r.folder = "/beats";
  r.rel_folder = "beats";
  ExportEntry e = make_entry("/beats/Night Shift.wav", "exact", true, 144.0, "local", 1.5, 1700000000.25);
  e.is_version_render = true;
  r.exports.push_back(e);
  ExportEntry v1 = make_entry("/beats/Night Shift v1.wav", "different version render", false, 144.0, "local", 1.5,
                              1700000000.25);
  v1.is_version_render = true;
  r.other_audio.push_back(v1);
  r.has_export = true;
  r.export_count = 1;
  r.modified = 1700000100.5;
  r.modified_str = "14 Nov 2023";
  r.year = 2023;
  r.daw_type = "FL Studio";
  r.export_state = "outdated";
  r.latest_export_modified = 1700000000.25;
  r.latest_export_path = "/beats/Night Shift.wav";
  r.duplicate_key = "night shift";
  r.version_group = "night shift";
  return r;
}

// Walks the object in stored order, so the comparison checks the order the writer inserted keys,
// not just which keys exist.
std::vector<std::string> keys_of(const util::OrderedJson& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(BeatRow, FieldsInRowOrderForProjectAndAudioOnlyRows) {
  // Fields that sample_row leaves at their defaults, such as is_perfection, cover_art_path and the
  // duplicate fields, still appear, so defaults are written too.
  const std::vector<std::string> project_keys = {
      "id",           "project_uid",   "name",           "flp_path",       "folder",
      "rel_folder",   "exports",       "other_audio",    "has_export",     "export_count",
      "modified",     "modified_str",  "year",           "is_perfection",  "is_favs",
      "daw_type",     "cover_art_path", "export_state",  "latest_export_modified", "latest_export_path",
      "duplicate_key", "duplicate_group", "duplicate_count", "is_duplicate", "duplicate_rank",
      "version_group", "version_kind", "version_count",  "version_rank"};
  BeatRow r = sample_row();
  EXPECT_EQ(keys_of(beat_row_to_json(r)), project_keys);

  // Dropped local files are counted right after the list they were left out of.
  r.other_audio_omitted = 7;
  std::vector<std::string> with_omitted = project_keys;
  // Index 8 is just after other_audio: id is 0 and other_audio is 7.
  with_omitted.insert(with_omitted.begin() + 8, "other_audio_omitted");
  EXPECT_EQ(keys_of(beat_row_to_json(r)), with_omitted);

  // Audio-only rows: no export_count, audio_only last.
  AudioMeta a = make_audio_meta("/exp/Orphan.wav", "/exp", "/exp/Orphan.wav", "/exp", "Orphan.wav", 2048, 1.7e9);
  BeatRow o = make_audio_only_row(a);
  std::vector<std::string> audio_keys = project_keys;
  // An audio-only row drops export_count, while every other key keeps its place.
  audio_keys.erase(std::find(audio_keys.begin(), audio_keys.end(), "export_count"));
  audio_keys.push_back("audio_only");
  util::OrderedJson oj = beat_row_to_json(o);
  EXPECT_EQ(keys_of(oj), audio_keys);
  EXPECT_EQ(oj["id"], "audio:/exp/orphan.wav");
  EXPECT_EQ(oj["daw_type"], "Audio Only");
  EXPECT_EQ(oj["exports"][0]["match_label"], "audio only");
  EXPECT_EQ(oj["exports"][0]["source_type"], "audio_only");
  EXPECT_EQ(oj["exports"][0]["match_score"], 100.0);
  EXPECT_EQ(oj["export_state"], "up_to_date");
}

TEST(BeatRow, FastWriterGivesTheSameJsonAndRoundTrips) {
  BeatRow r = sample_row();
  r.other_audio_omitted = 3;
  std::string fast;
  // The fast writer appends text to a string; comparing parsed values rather than text lets
  // spacing and escapes differ.
  append_beat_row_json(fast, r);
  util::Json parsed = util::Json::parse(fast);
  EXPECT_EQ(parsed, util::Json::parse(util::dump(beat_row_to_json(r))));
  auto back = beat_row_from_json(parsed);
  ASSERT_TRUE(back);
  // Whole-row equality shows that no written field, other_audio_omitted included, is lost or
  // altered on the way back.
  EXPECT_EQ(*back, r);

  AudioMeta a = make_audio_meta("/exp/Orphan.wav", "/exp", "/exp/Orphan.wav", "/exp", "Orphan.wav", 2048, 1.7e9);
  BeatRow o = make_audio_only_row(a);
  // beat_rows_json writes the shared rows as a JSON array, so element 0 is this row.
  auto o_back = beat_row_from_json(util::Json::parse(beat_rows_json({std::make_shared<const BeatRow>(o)}))[0]);
  ASSERT_TRUE(o_back);
  EXPECT_EQ(*o_back, o);
}

TEST(BeatRow, ClaimedFilesAndThePossibleFlagStayOutOfTheInterfaceForm) {
  BeatRow r = sample_row();
  r.render_possible = true;
  r.claimed_audio.push_back(make_entry("/exports/Night Shift 140.wav").file);
  // claimed_audio is never written, and render_possible is written only when true, so false and
  // absent read the same.
  util::OrderedJson j = beat_row_to_json(r);
  EXPECT_EQ(j["render_possible"], true);
  EXPECT_FALSE(j.contains("claimed_audio"));
  r.render_possible = false;
  EXPECT_FALSE(beat_row_to_json(r).contains("render_possible"));
}

TEST(BeatRow, InvalidUtf8AndControlCharactersNeverBreakTheJson) {
  BeatRow r = sample_row();
  r.name = std::string("Bad \xff\xfe name \x01 \"quoted\" \\ tab\t");
  r.flp_path = std::string("/beats/\xc3(.flp");  // a cut two-byte sequence
  r.folder = "/beats/Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac";  // valid UTF-8 stays as it is
  std::string fast;
  append_beat_row_json(fast, r);
  // parse_or_discard returns a discarded value instead of throwing, so broken output fails the
  // ASSERT rather than raising an exception.
  util::Json parsed = util::parse_or_discard(fast);
  ASSERT_FALSE(parsed.is_discarded());
  // Each of the invalid bytes 0xFF and 0xFE becomes one U+FFFD replacement character; the control
  // byte, quote, backslash and tab are escaped and come back unchanged.
  EXPECT_EQ(parsed["name"], "Bad \xEF\xBF\xBD\xEF\xBF\xBD name \x01 \"quoted\" \\ tab\t");
  // The cut sequence 0xC3 followed by '(' becomes one replacement character, and the '(' is kept.
  EXPECT_EQ(parsed["flp_path"], "/beats/\xEF\xBF\xBD(.flp");
  EXPECT_EQ(parsed["folder"], r.folder);
  EXPECT_NO_THROW(util::dump(beat_row_to_json(r)));

  // Numbers that JSON cannot hold are written as null rather than breaking the document.
  r.modified = std::numeric_limits<double>::quiet_NaN();
  fast.clear();
  append_beat_row_json(fast, r);
  EXPECT_TRUE(util::Json::parse(fast)["modified"].is_null());
}

TEST(BeatRow, ReaderTakesDefaultsForMissingOrMistypedFields) {
  // flp_path, year and exports have the wrong types and audio_only is a number, so each exercises
  // a different fallback.
  util::Json j = {{"id", "x"}, {"flp_path", 5}, {"year", "2020"}, {"exports", "nope"}, {"audio_only", 1}};
  auto r = beat_row_from_json(j);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->flp_path, "");
  EXPECT_EQ(r->year, 0);
  EXPECT_TRUE(r->exports.empty());
  // A number 1 is taken as true for audio_only, while the mistyped string, number and list fields
  // fall back to defaults.
  EXPECT_TRUE(r->audio_only);
  EXPECT_EQ(r->version_kind, "Main");
  EXPECT_EQ(r->version_count, 1);
  // A JSON array is not a row, so the reader returns nothing instead of a default row.
  EXPECT_FALSE(beat_row_from_json(util::Json::array()));
}

TEST(BeatRow, DatesAndIds) {
  // Local time: a moment in the middle of a day is the same date in every time zone the tests run in.
  const double t = 1700049600;  // 2023-11-15 12:00 UTC
  const std::string d = project_date_text(t);
  // Two-digit day, month abbreviation and year make 11 characters, as in 15 Nov 2023; the day
  // itself is not checked.
  ASSERT_EQ(d.size(), 11u);
  EXPECT_EQ(d.substr(2), " Nov 2023");
  EXPECT_EQ(local_year(t), 2023);
  EXPECT_EQ(audio_only_date_text(t).substr(0, 10), "2023-11-15");
  EXPECT_EQ(audio_only_date_text(t).size(), 16u);
  // Zero and an out-of-range time give empty text and year 0 instead of a date.
  EXPECT_EQ(audio_only_date_text(0), "");
  EXPECT_EQ(local_year(0), 0);
  EXPECT_EQ(audio_only_date_text(1e300), "");

  EXPECT_EQ(beat_id_for_path("C:\\Beats\\Night Shift.flp"), "c:/beats/night shift.flp");
  // Case folding reaches past ASCII: the two-byte É becomes é, and backslashes in the previous id
  // become forward slashes.
  EXPECT_EQ(beat_id_for_path("/Beats/\xC3\x89T\xC3\x89.flp"), "/beats/\xC3\xA9t\xC3\xA9.flp");
  EXPECT_EQ(daw_label(".logicx"), "Logic Pro");
  EXPECT_EQ(daw_label(".wav"), "");
  EXPECT_TRUE(is_project_file_name("Song.FLP"));
  // A bare extension with no stem is not a project file, while the extension check ignores case.
  EXPECT_FALSE(is_project_file_name(".flp"));
  EXPECT_TRUE(is_bundle_dir_name("Song.Logicx"));
}

}  // namespace
}  // namespace wrenly::scan
