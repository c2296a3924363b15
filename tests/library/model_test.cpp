// Normalisation of the library document's records, their JSON form, the document map, the label
// lists and the migration framework.
#include "library/detail.h"
#include "library/library.h"

#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>

namespace wrenly::library {
namespace {

// Parses the text and shapes it through beat_meta_from_json, so every case below runs the full
// normalisation.
BeatMeta meta_of(const std::string& json) { return beat_meta_from_json(Json::parse(json)); }

// A tag containing "collab" in any case is removed from tags. When artists is empty a placeholder
// artist is added, and when an artist is already named the tag is simply dropped.
TEST(BeatMetaShape, CollabTagBecomesArtist) {
  BeatMeta m = meta_of(R"({"tags": ["🤝 Collab", "trap"]})");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"trap"}));
  EXPECT_EQ(m.artists, (std::vector<std::string>{"Unnamed collab"}));

  m = meta_of(R"({"tags": ["my COLLAB with x", "trap"], "artists": ["Nia"]})");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"trap"}));
  EXPECT_EQ(m.artists, (std::vector<std::string>{"Nia"}));
}

// Labels are trimmed, then merged ignoring case, keeping the first spelling. Empty, blank and null
// entries go, the number 140 becomes "140", and "STRASSE" counts as a repeat of "Straße". A genre
// that is not a list becomes empty, and name_history merges the same way.
TEST(BeatMetaShape, LabelsMergeCaseInsensitivelyKeepingFirstForm) {
  BeatMeta m = meta_of(R"({"tags": ["Trap", "trap ", "TRAP", "", "  ", null, 140, "Straße", "STRASSE"],
                           "genre": "not a list", "name_history": ["a", "A", "b"]})");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"Trap", "140", "Straße"}));
  EXPECT_TRUE(m.genre.empty());
  EXPECT_EQ(m.name_history, (std::vector<std::string>{"a", "b"}));
}

// Ratings are clamped to 0..5. Numbers are cut toward zero (3.9 to 3, -0.5 to 0). Strings count
// only as trimmed whole numbers (" 2 " gives 2, "3.5" gives 0), and a huge value or digit string
// gives 5. true gives 1; null and arrays give 0.
TEST(BeatMetaShape, RatingRule) {
  struct Case {
    const char* value;
    int rating;
  } cases[] = {{"9", 5},       {"-2", 0},      {"3.9", 3},     {"\"abc\"", 0}, {"\"4\"", 4},
               {"\" 2 \"", 2}, {"\"3.5\"", 0}, {"true", 1},    {"null", 0},    {"1e300", 5},
               {"\"99999999999999999999\"", 5}, {"[3]", 0}, {"-0.5", 0}};
  for (auto& c : cases) {
    Json rec = Json::parse(std::string(R"({"rating": )") + c.value + "}");
    EXPECT_EQ(beat_meta_from_json(rec).rating, c.rating) << c.value;
  }
}

// Entries that are not objects or whose trimmed note is blank are dropped. Negative and
// non-numeric times become 0. Times round to four places (1.23456 to 1.2346), and a missing id
// becomes "mk_" plus ten characters.
TEST(BeatMetaShape, MarkersDropNoteless_SortRoundAndGetIds) {
  BeatMeta m = meta_of(R"({"waveform_markers": [
      {"id": "a", "time": 3, "note": "   "},
      {"id": " b ", "time": 5.0, "note": " drop "},
      {"time": 1.23456, "note": "intro"},
      {"id": "c", "time": -4, "note": "before"},
      {"id": "d", "time": "junk", "note": "zero"},
      "not an object"]})");
  ASSERT_EQ(m.waveform_markers.size(), 4u);
  // The sort is stable: "before" (-4, clamped to 0) and "zero" (junk, 0) keep their input order
  // ahead of 1.2346 and 5.
  EXPECT_EQ(m.waveform_markers[0].note, "before");  // equal times keep their order
  EXPECT_EQ(m.waveform_markers[0].time, 0.0);
  EXPECT_EQ(m.waveform_markers[1].note, "zero");
  EXPECT_EQ(m.waveform_markers[2].time, 1.2346);
  EXPECT_EQ(m.waveform_markers[2].id.rfind("mk_", 0), 0u);
  EXPECT_EQ(m.waveform_markers[2].id.size(), 13u);
  EXPECT_EQ(m.waveform_markers[3].id, "b");
  EXPECT_EQ(m.waveform_markers[3].note, "drop");
  EXPECT_TRUE(meta_of(R"({"waveform_markers": {"a": 1}})").waveform_markers.empty());
}

// Each case goes through the same normaliser and is compared exactly.
TEST(BeatMetaShape, LoopRule) {
  struct Case {
    const char* loop;
    double start, end;
    bool enabled;
  } cases[] = {
      {R"({"start": 0.999, "end": 0.999})", 0.9965, 0.999, true},
      {R"({"start": 0.5, "end": 0.5})", 0.5, 0.5025, true},
      {R"({"start": 0.2, "end": 0})", 0.2, 1.0, true},
      {R"({"start": 0.2, "end": 0.5, "enabled": " Off "})", 0.2, 0.5, false},
      {R"({"enabled": "yes"})", 0.0, 1.0, true},
      {R"({"enabled": ""})", 0.0, 1.0, true},
      {R"({"enabled": 0})", 0.0, 1.0, false},
      {R"({"start": -3, "end": 7})", 0.0, 1.0, true},
      {R"({"start": "x", "end": null})", 0.0, 1.0, true},
      {R"({"start": 0.123456, "end": 0.7654321})", 0.12346, 0.76543, true},
      {R"("not an object")", 0.0, 1.0, true},
  };
  // Start and end are clamped to [0, 1] and rounded to five places. When end does not exceed
  // start, a 0.0025 gap is forced: 0.5/0.5 gives an end of 0.5025. When start + 0.0025 would pass
  // 1, start moves back instead: 0.999/0.999 gives 0.9965/0.999. An end of 0 with start 0.2
  // becomes 1.0. For enabled, " Off " and 0 mean false, while "yes", "" and a missing key mean
  // true.
  for (auto& c : cases) {
    WaveformLoop l = normalise_waveform_loop(Json::parse(c.loop));
    EXPECT_DOUBLE_EQ(l.start, c.start) << c.loop;
    EXPECT_DOUBLE_EQ(l.end, c.end) << c.loop;
    EXPECT_EQ(l.enabled, c.enabled) << c.loop;
  }
}

// Bounce keys are trimmed and matched ignoring case, and only mp3 and wav survive. Paths are
// trimmed, a numeric string size is read as a number, and "nan" becomes 0. A last_success_at with
// no last_result yields "success".
TEST(BeatMetaShape, BounceMapKeepsExactlyMp3AndWav) {
  BounceMap b = normalise_bounce_map(Json::parse(R"({
      " WAV ": {"path": " /r/a.wav ", "last_success_at": "2026-01-01T00:00:00Z", "output_size": "123",
                "project_mtime_at_bounce": "nan"},
      "flac": {"path": "/r/a.flac"}})"));
  EXPECT_EQ(b.wav.path, "/r/a.wav");
  EXPECT_EQ(b.wav.last_result, "success");
  EXPECT_EQ(b.wav.output_size, 123);
  EXPECT_EQ(b.wav.project_mtime_at_bounce, 0.0);
  EXPECT_EQ(b.mp3, BounceEntry{});
  OrderedJson j = to_json(b);
  ASSERT_EQ(j.size(), 2u);
  // The JSON form always has exactly the two keys, mp3 first.
  EXPECT_EQ(j.begin().key(), "mp3");

  // A last_error with no result yields "failed". A given result is trimmed and lower-cased, and
  // any value other than success or failed becomes empty.
  EXPECT_EQ(normalise_bounce_entry(Json::parse(R"({"last_error": "timeout"})")).last_result, "failed");
  EXPECT_EQ(normalise_bounce_entry(Json::parse(R"({"last_result": " SUCCESS "})")).last_result, "success");
  EXPECT_EQ(normalise_bounce_entry(Json::parse(R"({"last_result": "weird"})")).last_result, "");
}

// Each list has its own cut. path_aliases keeps the last 8 (10 give /p/2 to /p/9). name_history
// keeps the first 20 of 25. version_ab_order drops nulls, leaving 35 of 70, below its 64 cap.
// display_name is trimmed and cut to 180 characters.
TEST(BeatMetaShape, LengthLimitsAndListCuts) {
  Json rec = Json::object();
  rec["display_name"] = "  " + std::string(300, 'x') + "  ";
  Json aliases = Json::array(), names = Json::array(), ab = Json::array(), fps = Json::array();
  for (int i = 0; i < 10; ++i) aliases.push_back("/p/" + std::to_string(i) + ".flp");
  for (int i = 0; i < 25; ++i) names.push_back("name " + std::to_string(i));
  for (int i = 0; i < 70; ++i) ab.push_back(i % 2 ? Json("v" + std::to_string(i)) : Json(nullptr));
  for (int i = 0; i < 10; ++i) fps.push_back(i == 9 ? Json("  ") : Json(" fp" + std::to_string(i)));
  rec["path_aliases"] = aliases;
  rec["name_history"] = names;
  rec["version_ab_order"] = ab;
  rec["stable_fingerprints"] = fps;
  rec["project_uid"] = "  prj_1  ";
  rec["notes"] = "  kept as is  ";
  BeatMeta m = beat_meta_from_json(rec);
  EXPECT_EQ(m.display_name, std::string(180, 'x'));
  ASSERT_EQ(m.path_aliases.size(), 8u);
  EXPECT_EQ(m.path_aliases.front(), "/p/2.flp");
  ASSERT_EQ(m.name_history.size(), 20u);
  EXPECT_EQ(m.name_history.back(), "name 19");
  EXPECT_EQ(m.version_ab_order.size(), 35u);  // the null half dropped, fewer than 64 left
  ASSERT_EQ(m.stable_fingerprints.size(), 8u);
  // Blank fingerprints are dropped while the others keep their spaces; nine remain and the last 8
  // are kept, so " fp1" leads.
  EXPECT_EQ(m.stable_fingerprints.front(), " fp1");  // the blank one dropped, untrimmed kept
  EXPECT_EQ(m.project_uid, "prj_1");
  EXPECT_EQ(m.notes, "  kept as is  ");

  Json many = Json::array();
  for (int i = 0; i < 70; ++i) many.push_back("v" + std::to_string(i));
  // Seventy entries with no nulls are cut to the 64 cap.
  EXPECT_EQ(beat_meta_from_json(Json{{"version_ab_order", many}}).version_ab_order.size(), 64u);
}

// to_json writes every field of a default record, in this fixed stored order.
TEST(BeatMetaShape, JsonFormHasEveryFieldInStoredOrder) {
  OrderedJson j = to_json(BeatMeta{});
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "tags", "notes", "reviewed", "hidden", "rating", "bpm", "key", "genre", "artists",
                      "linked_audio", "waveform_markers", "waveform_loop", "preferred_version_path",
                      "preferred_version_flp", "version_ab_order", "version_note", "display_name", "project_uid",
                      "path_aliases", "stable_fingerprints", "name_history", "bounce"}));
  EXPECT_EQ(util::dump(to_json(WaveformLoop{})), R"({"start":0.0,"end":1.0,"enabled":true})");
}

// The inputs sit at the limits: a note and a display name just past their caps, a time that rounds
// and a loop narrower than the minimum gap. A second pass must change nothing, in value or in
// text.
TEST(BeatMetaShape, NormalisingTwiceChangesNothing) {
  BeatMeta once = meta_of(R"({
      "tags": ["🤝 Collab", " Dark ", "dark"], "rating": "4", "reviewed": "yes",
      "waveform_markers": [{"time": 2.00004, "note": ")" + std::string(299, 'n') + R"( z"}],
      "waveform_loop": {"start": 0.123456, "end": 0.1245},
      "display_name": ")" + std::string(179, 'd') + R"( tail",
      "linked_audio": ["/a.wav", "/a.wav", " "], "bounce": {"mp3": {"last_error": "x"}}})");
  BeatMeta twice = normalise_beat_meta(once);
  EXPECT_EQ(once, twice);
  EXPECT_EQ(util::dump(to_json(once)), util::dump(to_json(twice)));
}

// The texts cover wrong types, duplicate keys, unknown keys, bad markers and overflowing numbers.
TEST(BeatMetaShape, StoredTextReadsLikeParsedJson) {
  // Stored records are read straight into typed fields when every value has the written type and
  // through a parsed value otherwise; both must give the same record.
  BeatMeta full = meta_of(R"({"tags": ["a", "B"], "notes": "n", "reviewed": true, "rating": 4, "bpm": "140",
      "genre": ["Trap"], "artists": ["x"], "linked_audio": ["/a.wav"],
      "waveform_markers": [{"id": "m1", "time": 2.5, "note": "hook"}],
      "waveform_loop": {"start": 0.1, "end": 0.9, "enabled": false}, "version_ab_order": ["/v1.wav"],
      "display_name": "D", "project_uid": "prj_1", "path_aliases": ["/p.flp"], "stable_fingerprints": ["f"],
      "name_history": ["D"], "bounce": {"mp3": {"path": "/o.mp3", "output_size": 12, "output_mtime": 1.5,
      "last_success_at": "2026-01-01T00:00:00Z"}}})");
  const std::string texts[] = {
      util::dump(to_json(full)),
      util::dump(to_json(BeatMeta{})),
      "{}",
      R"({"rating": 12, "tags": ["🤝 collab", " x ", "X"], "version_ab_order": ["", "a"], "hidden": true})",
      R"({"rating": "3", "tags": "x", "reviewed": 1, "notes": null, "bpm": 140})",
      R"({"waveform_loop": {"start": 0, "end": 0, "enabled": "off"}, "waveform_markers": [1, {"id": "k", "note": "n"}]})",
      R"({"waveform_loop": {"start": 0.5, "end": 0}})",
      R"({"bounce": {"WAV": {"path": " p "}, "mp3": {"output_size": 1.5, "last_error": "e"}}, "extra": {"a": [1]}})",
      R"({"bounce": {"mp3": {"output_size": 7}, "mp3": {"path": "second"}}, "tags": ["a"], "tags": ["b"]})",
      R"({"rating": 99999999999999999999999, "waveform_markers": [{"id": "z", "time": 1e300, "note": "far"}]})",
  };
  for (const std::string& text : texts) {
    BeatMeta from_text;
    ASSERT_TRUE(detail::beat_meta_from_text(text, from_text)) << text;
    // Parsing with exceptions off gives the reference record through the general JSON path.
    EXPECT_EQ(from_text, beat_meta_from_json(Json::parse(text, nullptr, false))) << text;
  }
  BeatMeta ignored;
  // Text that is not an object, or does not parse, makes the text reader return false.
  EXPECT_FALSE(detail::beat_meta_from_text("[1]", ignored));
  EXPECT_FALSE(detail::beat_meta_from_text("{broken", ignored));
}

// Any parsed value yields a document. Non-object roots or beats give no beats, and a non-object
// record becomes a default record. version is set to 3 and unknown top-level keys are dropped,
// leaving "beats" first and "version".
TEST(DocumentShape, AnyValueGivesADocument) {
  EXPECT_TRUE(ensure_data_shape(Json::parse("[1, 2]")).beats.empty());
  EXPECT_TRUE(ensure_data_shape(Json::parse(R"({"beats": [1]})")).beats.empty());
  Document d = ensure_data_shape(Json::parse(R"({"beats": {"a": 5, "b": {"rating": 2}}, "version": 1, "x": 1})"));
  ASSERT_EQ(d.beats.size(), 2u);
  EXPECT_EQ(*d.beats.find("a"), BeatMeta{});
  EXPECT_EQ(d.beats.find("b")->rating, 2);
  EXPECT_EQ(d.version, 3);
  OrderedJson j = to_json(d);
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "beats");
  EXPECT_EQ(j["version"], 3);
}

TEST(DocumentShape, FileTextKeepsWrittenOrder) {
  std::string text = "\xEF\xBB\xBF" R"({"version": 3, "beats": {"z": {}, "\u00e9t\u00e9": {"rating": 1}, "a": {}, "m": {"beats": {"q": {}}}}})";
  detail::RawDocument raw = detail::parse_raw_document(text);
  Document d = detail::shape_raw_document(raw);
  EXPECT_EQ(d.beats.ids(), (std::vector<std::string>{"z", "été", "a", "m"}));
  // Truncated text throws runtime_error instead of giving an empty document.
  EXPECT_THROW(detail::parse_raw_document("{\"beats\": "), std::runtime_error);
  // Round trip through the file form keeps order and content.
  Document back = detail::shape_raw_document(detail::parse_raw_document(document_text(d)));
  EXPECT_EQ(back, d);
}

// Ids keep insertion order. A copy shares each record until it is changed through the copy, so b
// stays shared while a, written through get_or_create, no longer is.
TEST(BeatMap, OrderLookupAndCopiesThatDoNotShareChanges) {
  BeatMap m;
  m.get_or_create("b").rating = 2;
  m.get_or_create("a").rating = 1;
  m.get_or_create("c");
  EXPECT_EQ(m.ids(), (std::vector<std::string>{"b", "a", "c"}));
  BeatMap copy = m;
  copy.get_or_create("a").rating = 5;
  copy.get_or_create("d");
  EXPECT_EQ(m.find("a")->rating, 1);
  EXPECT_FALSE(m.contains("d"));
  EXPECT_EQ(copy.find("a")->rating, 5);
  // Unchanged records stay shared between the copies.
  EXPECT_EQ(copy.shared("b"), m.shared("b"));
  EXPECT_NE(copy.shared("a"), m.shared("a"));

  EXPECT_TRUE(copy.erase("b"));
  EXPECT_FALSE(copy.erase("b"));
  // Erasing b keeps the others in their order. Later lookups and writes still reach the right
  // records, and a second erase of the same id returns false.
  EXPECT_EQ(copy.ids(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(copy.find("d"), copy.find("d"));
  copy.get_or_create("c").rating = 3;  // lookups still land on the right slot after the erase
  EXPECT_EQ(copy.find("c")->rating, 3);
  EXPECT_EQ(m.ids(), (std::vector<std::string>{"b", "a", "c"}));

  BeatMap moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  copy.get_or_create("x");  // a moved-from map is usable again
  EXPECT_EQ(copy.ids(), (std::vector<std::string>{"x"}));
}

// Built-in tags come first, then new labels in document order, beat 1 before beat 2. "ZETA" merges
// into "zeta", and "🔥 must FINISH" matches a built-in ignoring case. tags[12] is the first extra,
// after twelve built-ins.
TEST(Labels, GlobalListsPutBuiltInsFirstThenDocumentOrder) {
  Document d;
  d.beats.get_or_create("1").tags = {"zeta", "🔥 must FINISH"};
  d.beats.get_or_create("2").tags = {"Alpha", "ZETA"};
  d.beats.get_or_create("2").genre = {"trap", "Phonk"};
  auto tags = global_tags_from_data(d);
  ASSERT_EQ(tags.size(), PREDEFINED_TAGS.size() + 2);
  EXPECT_EQ(tags[0], "✅ Done");
  EXPECT_EQ(tags[5], "🗑️ Trash");
  EXPECT_EQ(tags[12], "zeta");
  EXPECT_EQ(tags[13], "Alpha");
  auto genres = global_genres_from_data(d);
  EXPECT_EQ(genres.size(), GENRE_TAGS.size() + 1);
  EXPECT_EQ(genres.back(), "Phonk");
}

// A beat counts as reviewed by its flag or by the exact tag "✅ Done"; a differently cased tag does
// not count, and neither does an unknown id.
TEST(Accessors, ReviewedAndBounceEntry) {
  Document d;
  d.beats.get_or_create("done").tags = {"✅ Done"};
  d.beats.get_or_create("flag").reviewed = true;
  d.beats.get_or_create("other").tags = {"✅ done"};  // only the exact text counts
  EXPECT_TRUE(is_effectively_reviewed("done", d));
  EXPECT_TRUE(is_effectively_reviewed("flag", d));
  EXPECT_FALSE(is_effectively_reviewed("other", d));
  EXPECT_FALSE(is_effectively_reviewed("missing", d));

  BeatMeta m;
  m.bounce.mp3.path = "/r/x.mp3";
  m.bounce.wav.last_error = "boom";
  // The kind is matched ignoring case, and an empty or unknown kind falls back to wav. The entry
  // returned is normalised, so a bare last_error shows last_result "failed".
  EXPECT_EQ(get_bounce_entry(m, "MP3").path, "/r/x.mp3");
  EXPECT_EQ(get_bounce_entry(m, "").last_result, "failed");  // wav, normalised copy
  EXPECT_EQ(get_bounce_entry(m, "flac").last_error, "boom");
}

// The version "1" in string form is read as 1. Step 1 adds a beat, and step 2 throws. The result
// keeps step 1's change and still reports version 3, and both outcomes are logged.
TEST(Migration, RegisteredStepsRunAfterOneSafetyCopy) {
  test::TempDir dir;
  std::string db = dir.file("wrenly_data.db");
  std::string json = dir.write("wrenly_data.json", R"({"beats": {}, "version": 1})", 1.6e9);
  test::LogCapture log;
  detail::MigrationRegistry reg;
  reg[1] = [](OrderedJson d) {
    d["beats"]["added"] = OrderedJson::object();
    return d;
  };
  reg[2] = [](OrderedJson) -> OrderedJson { throw std::runtime_error("step broke"); };
  OrderedJson out = detail::migrate_data_with(OrderedJson::parse(R"({"beats": {}, "version": "1"})"), reg, db, json);
  EXPECT_TRUE(out["beats"].contains("added"));
  EXPECT_EQ(out["version"], 3);
  EXPECT_TRUE(dir.exists("wrenly_data.json.pre-migrate-v1"));
  // The safety copy of the JSON file is made once, before the steps run, and keeps the source's
  // mtime.
  EXPECT_EQ(util::stat_path(json + ".pre-migrate-v1").mtime, 1.6e9);
  EXPECT_TRUE(log.contains("Data file migrated v1 -> v2"));
  EXPECT_TRUE(log.contains("Data migration v2 -> v3 failed: step broke"));

  // An existing safety copy is never overwritten.
  dir.write("wrenly_data.json.pre-migrate-v1", "first");
  // A second migration from v1 leaves the existing safety copy's text untouched.
  detail::migrate_data_with(OrderedJson::parse(R"({"version": 1})"), reg, db, json);
  EXPECT_EQ(dir.read("wrenly_data.json.pre-migrate-v1"), "first");

  // Newer documents are left as they are, with a warning.
  OrderedJson newer = detail::migrate_data_with(OrderedJson::parse(R"({"version": 5, "x": 1})"), reg, db, json);
  EXPECT_EQ(newer["version"], 5);
  EXPECT_TRUE(log.contains("Data file version 5 is newer than this build supports (3)"));
}

}  // namespace
}  // namespace wrenly::library
