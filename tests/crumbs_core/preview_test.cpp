/*
 * Tests preview answers for indexed crumbs. Each test writes a small project file with a test
 * writer, builds the index from it and asks `preview_payload` for a crumb's id. The tests check
 * the gates derived from a channel's cut group, loop lengths in whole bars, root notes and tempo,
 * the two kinds of refusal, and a cache of parsed projects. The parse hook installed in `SetUp`
 * counts every parse in `parses`, which is how the cache tests see hits and misses.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "crumbs_core/index.h"
#include "crumbs_core/preview.h"
#include "fixtures.h"
#include "flp/reader.h"
#include "util/fs.h"

namespace wrenly::crumbs {
namespace {

using flp::testing::NoteRecord;
using nlohmann::json;
using testing::ConfigGuard;
using testing::note;

// One rack channel to write. `cut_group` is a pair written as one packed dword, `root` is an
// optional root note, and a non-empty `sample` makes the channel a sampler with that path.
struct RackChannel {
  uint16_t iid;
  std::string name;
  std::optional<std::pair<uint16_t, uint16_t>> cut_group;
  std::optional<uint32_t> root;
  std::string sample;
};

// A project with cut groups and root notes; notes given before any pattern id are a lead-in
// pattern without an id.
std::string write_rack_project(const test::TempDir& dir, const std::string& rel, const std::vector<RackChannel>& rack,
                               const std::vector<testing::PatternSpec>& patterns,
                               const std::vector<NoteRecord>& lead_in = {}, double mtime = 0) {
  // The writer records event 156 as 140000; the preview later reports a tempo of 140.0 from it.
  flp::testing::FlpWriter w("20.8.4.2576");
  w.dword(156, 140000);
  // Notes written before any pattern id belong to no pattern.
  if (!lead_in.empty()) w.notes(lead_in);
  // Pattern notes are written first under each pattern id. Pattern names come in a second pass
  // after the channels, each again preceded by its id.
  for (const auto& p : patterns) {
    w.word(65, p.iid);
    w.notes(p.notes);
  }
  for (const RackChannel& c : rack) {
    // The channel type is 0 when a sample path follows and 2 otherwise.
    w.channel(c.iid, c.sample.empty() ? 2 : 0, c.name);
    if (!c.sample.empty()) w.text(196, c.sample);
    // The first value goes in the low 16 bits and the second in the high 16, so {1, 2} is written
    // as 0x00020001.
    if (c.cut_group) w.dword(132, uint32_t(c.cut_group->first) | (uint32_t(c.cut_group->second) << 16));
    if (c.root) w.dword(135, *c.root);
  }
  for (const auto& p : patterns) {
    w.word(65, p.iid);
    w.text(193, p.name);
  }
  // Writes with PPQ 96. `mtime` sets the file's modification time, which the cache compares when
  // deciding whether a project changed.
  const auto b = w.bytes(96);
  return dir.write(rel, std::string(b.begin(), b.end()), mtime);
}

class Previews : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every parse made by the index or the previews goes through this hook, so `parses` counts
    // them all. An unusable parse becomes a `ParseFailure`.
    configure({.parse_project = [this](const std::string& path) {
      ++parses;
      flp::ParseResult r = flp::parse_file(path);
      if (!r.usable()) throw ParseFailure(r.error);
      return r.project;
    }});
    c = open_index(dir.file("crumbs_index.db"), "1.0");
  }
  // Closes the index connection at the end of each test.
  void TearDown() override { c.reset(); }

  // A batch sleep of 0 keeps the builds fast.
  void build(const std::vector<std::string>& paths) { build_index(*c, paths, {}, {.batch_sleep = 0}); }

  // The row id of a crumb by kind, scope, pattern and channel.
  int64_t id_of(const std::string& kind, std::optional<int64_t> pattern, std::optional<int64_t> rack,
                const std::string& scope = "channel") {
    // `IS ?` matches NULL when `std::nullopt` is bound, so the same query finds pattern-scope
    // crumbs with no rack channel. Sample rows skip the scope check.
    auto st = c->db.prepare(
        "SELECT id FROM crumb WHERE kind = ? AND (pattern_iid IS ? ) AND (rack_channel IS ?) AND "
        "(kind = 'sample' OR scope = ?)");
    st.bind(1, std::string_view(kind)).bind(2, pattern).bind(3, rack).bind(4, std::string_view(scope));
    // Only the first matching row is read; the test fails if there is none.
    EXPECT_TRUE(st.step()) << kind << " " << pattern.value_or(-1) << " " << rack.value_or(-1);
    return st.column_int(0);
  }
  // Collects each note's gate in the order the answer lists the notes.
  static std::vector<int64_t> gates(const json& p) {
    std::vector<int64_t> out;
    for (const json& n : p["notes"]) out.push_back(n["gate"]);
    return out;
  }

  ConfigGuard guard;
  test::TempDir dir;
  std::unique_ptr<Connection> c;
  // Counts calls to the parse hook; tests reset it or read it before and after a call.
  std::atomic<int> parses{0};
};

TEST_F(Previews, GatesFollowTheChannelsCutGroup) {
  // One-shot hits at 0, 96 and 192 in a one-bar loop (PPQ 96) on channels with different cut groups;
  // channel 4 plays notes with a length.
  const std::vector<NoteRecord> hits = {note(0, 0, 60, 0), note(96, 0, 60, 0), note(192, 0, 60, 0)};
  auto on = [&](uint16_t rack) {
    std::vector<NoteRecord> v = hits;
    for (auto& n : v) n.rack = rack;
    return v;
  };
  std::vector<NoteRecord> all;
  for (uint16_t r : {0, 1, 2, 3}) for (const auto& n : on(r)) all.push_back(n);
  all.push_back(note(0, 4, 60, 48));
  all.push_back(note(48, 4, 62, 48));
  const std::string p = write_rack_project(dir, "Beats/Cuts.flp",
                                           {{0, "Kick self cut", std::pair<uint16_t, uint16_t>{1, 1}, {}, ""},
                                            {1, "Kick no cut", std::pair<uint16_t, uint16_t>{0, 0}, {}, ""},
                                            {2, "Kick other cut", std::pair<uint16_t, uint16_t>{1, 2}, {}, ""},
                                            {3, "Kick no event", {}, {}, ""},
                                            {4, "Lead", std::pair<uint16_t, uint16_t>{1, 1}, {}, ""}},
                                           {{1, "Beat", all}});
  build({p});
  struct Case {
    int64_t rack;
    std::vector<int64_t> gates;
    bool one_shot;
  } cases[] = {{0, {96, 96, 192}, true}, {1, {0, 0, 0}, true}, {2, {0, 0, 0}, true},
               {3, {0, 0, 0}, true},     {4, {48, 48}, false}};
  for (const Case& k : cases) {
    const json r = preview_payload(*c, id_of("midi", 1, k.rack));
    EXPECT_EQ(gates(r), k.gates) << "channel " << k.rack;
    for (const json& n : r["notes"]) EXPECT_EQ(n["one_shot"], k.one_shot) << "channel " << k.rack;
    EXPECT_EQ(r["loop_ticks"], 384);
  }
  // The pattern crumb keeps every note in file order, each gated by its own channel.
  const json whole = preview_payload(*c, id_of("midi", 1, std::nullopt, "pattern"));
  // Fourteen notes: twelve hits from channels 0 to 3 plus the two lead notes.
  EXPECT_EQ(whole["notes"].size(), 14u);
  EXPECT_EQ(gates(whole), (std::vector<int64_t>{96, 96, 192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48, 48}));
}

TEST_F(Previews, GatesOfUnsortedHitsFollowTime) {
  // File order 192, 0, 96 on a self-cutting channel: gates follow time, the answer keeps file order.
  std::vector<testing::PatternSpec> patterns = {{1, "Hits", {note(192, 0, 60, 0), note(0, 0, 60, 0), note(96, 0, 60, 0)}}};
  build({write_rack_project(dir, "Beats/Unsorted.flp", {{0, "Hat", std::pair<uint16_t, uint16_t>{2, 2}, {}, ""}}, patterns)});
  const json r = preview_payload(*c, id_of("midi", 1, 0));
  // Sorted by time, the hit at 0 gets 96, the hit at 96 gets 96 and the hit at 192 gets 384 − 192
  // = 192. These gates are then reported in file order: 192, 96, 96.
  EXPECT_EQ(gates(r), (std::vector<int64_t>{192, 96, 96}));
  EXPECT_EQ(r["notes"][0]["position"], 192);
}

TEST_F(Previews, LoopLengthIsWholeBars) {
  auto notes_ending = [](int64_t position, int64_t length) {
    PreviewNote n;
    n.position = position;
    n.length = length;
    return std::vector<PreviewNote>{n};
  };
  struct Case {
    int64_t position, length, ppq, loop;
  } cases[] = {{300, 100, 96, 768}, {0, 10, 96, 384}, {0, 0, 96, 384}, {384, 0, 96, 768}, {0, 384, 96, 384},
               {0, 1, 960, 3840}};
  for (const Case& k : cases)
    EXPECT_EQ(loop_ticks_for(notes_ending(k.position, k.length), k.ppq), k.loop) << k.position << "+" << k.length;
}

TEST_F(Previews, AnswerCarriesRootNoteTempoAndFields) {
  const std::string p = write_rack_project(
      dir, "Beats/Keys.flp", {{0, "Bass", {}, 48u, ""}, {1, "Pad", {}, {}, ""}},
      {{3, "Verse", {note(0, 0, 48, 96, 90), note(96, 1, 64, 384, 110)}}},
      // Notes met before any pattern id: a lead-in pattern without an id, never previewed.
      {note(0, 0, 60)});
  build({p});
  // With no cut group the bass note's gate equals its length, 96. The lead-in note at pitch 60
  // does not appear among its notes.
  const json bass = preview_payload(*c, id_of("midi", 3, 0));
  EXPECT_EQ(bass["kind"], "midi");
  EXPECT_EQ(bass["ok"], true);
  EXPECT_EQ(bass["ppq"], 96);
  EXPECT_DOUBLE_EQ(bass["tempo"].get<double>(), 140.0);
  EXPECT_EQ(bass["root_note"], 48);
  EXPECT_EQ(bass["notes"], json::parse(R"([{"rack_channel":0,"midi":48,"position":0,"length":96,"velocity":90,
                                            "gate":96,"one_shot":false}])"));
  // Pad has no root event, so its root note is 60; the pattern crumb also reports 60.
  EXPECT_EQ(preview_payload(*c, id_of("midi", 3, 1))["root_note"], 60);
  // An id given as a decimal string works the same as a number.
  const json whole = preview_payload(*c, std::to_string(id_of("midi", 3, std::nullopt, "pattern")));
  EXPECT_EQ(whole["root_note"], 60);
  EXPECT_EQ(whole["loop_ticks"], 384 * 2);  // the pad ends at 480
}

TEST_F(Previews, RefusalsSayWhy) {
  const std::string p = write_rack_project(dir, "Beats/Drums.flp", {{0, "Kick", {}, {}, "C:\\Samples\\Kick.wav"}},
                                           {{1, "Beat", {note(0, 0, 60, 0)}}});
  const std::string gone = write_rack_project(dir, "Beats/Gone.flp", {{0, "Lead", {}, {}, ""}}, {{5, "Lead", {note(0, 0, 60)}}});
  build({p, gone});
  const int64_t lead = id_of("midi", 1, 0);
  struct Case {
    json id;
    const char* error;
  } not_found[] = {{id_of("sample", std::nullopt, 0), "preview_not_found"},
                   {"abc", "preview_not_found"},
                   {"", "preview_not_found"},
                   {"1.5", "preview_not_found"},
                   {nullptr, "preview_not_found"},
                   {999999, "preview_not_found"}};
  for (const Case& k : not_found) EXPECT_THROW(preview_payload(*c, k.id), PreviewNotFound) << k.id.dump();
  // Blanks around a numeric string id are accepted.
  EXPECT_NO_THROW(preview_payload(*c, " " + std::to_string(lead) + " "));

  // A deleted project and one whose pattern is gone give "preview_unavailable"; nothing is cached.
  const int64_t gone_id = id_of("midi", 5, 0);
  // The pattern 5 crumb stays in the index, but its file is gone.
  std::filesystem::remove(util::to_path(gone));
  EXPECT_THROW(preview_payload(*c, gone_id), PreviewUnavailable);
  // Drums is saved again with pattern 2 only, under a new modification time, so the indexed
  // pattern 1 can no longer be found.
  write_rack_project(dir, "Beats/Drums.flp", {{0, "Kick", {}, {}, ""}}, {{2, "Other", {note(0, 0, 60)}}}, {}, 1800000000);
  EXPECT_THROW(preview_payload(*c, lead), PreviewUnavailable);
  // The second save differs only in modification time. The extra parse shows the refusal went back
  // to the file instead of being answered from the cache.
  write_rack_project(dir, "Beats/Drums.flp", {{0, "Kick", {}, {}, ""}}, {{2, "Other", {note(0, 0, 60)}}}, {}, 1800000100);
  const int before = parses;
  EXPECT_THROW(preview_payload(*c, lead), PreviewUnavailable);
  EXPECT_EQ(parses, before + 1);
}

TEST_F(Previews, CacheServesUnchangedProjectsOnly) {
  std::vector<testing::PatternSpec> patterns;
  // Pattern i holds a single note at pitch 60 + i % 12, so pattern 1's note is 61. There is one
  // more pattern than the cache holds.
  for (uint16_t i = 1; i <= PREVIEW_CACHE_LIMIT + 1; ++i) patterns.push_back({i, "P" + std::to_string(i), {note(0, 0, 60 + i % 12)}});
  const std::string p = write_rack_project(dir, "Beats/Many.flp", {{0, "Lead", {}, {}, ""}}, patterns, {}, 1700000000);
  build({p});
  parses = 0;  // the build read the project once
  const int64_t first = id_of("midi", 1, 0);
  json a = preview_payload(*c, first);
  EXPECT_EQ(parses, 1);
  // Changing the returned JSON leaves the cached answer unchanged.
  a["notes"][0]["midi"] = 0;  // a caller changing its answer does not change the cache
  EXPECT_EQ(preview_payload(*c, first)["notes"][0]["midi"], 61);
  EXPECT_EQ(parses, 1);

  // Saving the project (a new modification time) misses the cache and reads the new notes.
  patterns[0].notes = {note(0, 0, 72)};
  write_rack_project(dir, "Beats/Many.flp", {{0, "Lead", {}, {}, ""}}, patterns, {}, 1700000100);
  EXPECT_EQ(preview_payload(*c, first)["notes"][0]["midi"], 72);
  EXPECT_EQ(parses, 2);

  // The 33 patterns fill the cache past its limit: the least recently used entry (the first) goes.
  for (uint16_t i = 2; i <= PREVIEW_CACHE_LIMIT + 1; ++i) preview_payload(*c, id_of("midi", i, 0));
  EXPECT_EQ(parses, 2 + static_cast<int>(PREVIEW_CACHE_LIMIT));
  // The newest entry is still cached: no parse.
  preview_payload(*c, id_of("midi", PREVIEW_CACHE_LIMIT + 1, 0));
  EXPECT_EQ(parses, 2 + static_cast<int>(PREVIEW_CACHE_LIMIT));
  // The first entry, used least recently, was evicted, so it costs a parse.
  preview_payload(*c, first);
  EXPECT_EQ(parses, 3 + static_cast<int>(PREVIEW_CACHE_LIMIT));

  // Configuring a parser empties the cache.
  configure({.parse_project = [this](const std::string& path) {
    ++parses;
    return flp::parse_file(path).project;
  }});
  preview_payload(*c, first);
  EXPECT_EQ(parses, 4 + static_cast<int>(PREVIEW_CACHE_LIMIT));
}

}  // namespace
}  // namespace wrenly::crumbs
