/*
 * Tests the list, source, lookup and override queries against an index seeded with three projects
 * under Windows-style path keys. The tests check page clamping, sorting, filters, the project
 * fields joined into each item, identity normalising and tokens, lookups of current rows, and how
 * user overrides change categories, hidden rows and counts. The last two suites cover the small
 * helpers `normalize_override`, `positive_int` and `year_from_path`.
 */
#include <gtest/gtest.h>

#include "crumbs_core/index.h"
#include "crumbs_core/query.h"
#include "fixtures.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;
using testing::ConfigGuard;

// Builds a MIDI crumb. It has channel scope when `rack` is given and pattern scope otherwise; its
// category source is "unknown" for the unknown category and "name" for any other.
CrumbRecord midi(const std::string& name, int64_t pattern, std::optional<int64_t> rack, const std::string& category,
                 const std::string& root, double bars, int64_t notes, const std::string& fp) {
  CrumbRecord c;
  c.kind = "midi";
  c.scope = rack ? "channel" : "pattern";
  c.pattern_iid = pattern;
  c.rack_channel = rack;
  c.name = name;
  c.channel = name;
  c.category = category;
  c.category_src = category == "unknown" ? "unknown" : "name";
  c.source_root = root;
  c.bars = bars;
  c.note_count = notes;
  c.fingerprint = fp;
  return c;
}

// Builds a sample crumb whose fingerprint is its path, so every row loading the same file counts
// toward one usage number.
CrumbRecord sample(const std::string& name, int64_t rack, const std::string& path, const std::string& root) {
  CrumbRecord c;
  c.kind = "sample";
  c.rack_channel = rack;
  c.name = name;
  c.source_path = path;
  c.resolved_path = path;
  c.source_root = root;
  c.fingerprint = path;
  return c;
}

// The project key comes from `normalize_project_path`, which the fixture configures before this
// runs. Every crumb gets the same key, and every project gets tempo 128.
Extraction project(const std::string& path, int64_t mtime, std::vector<CrumbRecord> crumbs, bool parsed_ok = true) {
  Extraction e;
  e.project.path = path;
  e.project.project_key = normalize_project_path(path);
  e.project.mtime = mtime;
  e.project.parsed_ok = parsed_ok ? 1 : 0;
  e.project.tempo = 128.0;
  for (CrumbRecord& c : crumbs) c.project_key = e.project.project_key;
  e.crumbs = std::move(crumbs);
  return e;
}

std::vector<std::string> names(const json& answer) {
  std::vector<std::string> out;
  for (const json& item : answer["items"]) out.push_back(item["name"]);
  return out;
}

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys become lower-case with forward slashes: "D:\Beats\2025\Song.flp" gives
    // "d:/beats/2025/song.flp".
    configure({.normalize_project_path = testing::windows_style_key});  // paths as a Windows program sees them
    c = open_index(dir.file("crumbs_index.db"), "1.0");
    // Eight crumbs in all: five MIDI and three samples, with Broken parsed badly and holding none.
    // "fpA" is shared by the two kicks (usage 2) and K.wav by three sample rows (usage 3). Beat,
    // 50% Pad and the three samples are the five counted as unknown.
    replace_projects(*c, {
        project("D:\\Beats\\2025\\Song.flp", 300,
                {midi("Kick", 1, 0, "kick", "Drums", 1, 4, "fpA"), midi("Lead 500", 1, 1, "melody", "Project folder", 2, 16, "fpB"),
                 midi("Beat", 1, std::nullopt, "unknown", "Project folder", 2, 20, "fpC"),
                 sample("k.wav", 0, "D:\\Samples\\Drums\\K.wav", "Drums")}),
        project("D:\\Beats\\2025 mixes\\Other.flp", 200,
                {midi("kick copy", 4, 2, "kick", "Drums", 1, 4, "fpA"), midi("50% Pad", 2, 0, "unknown", "Vocals", 8, 3, ""),
                 sample("k.wav", 7, "D:\\Samples\\Drums\\K.wav", "Drums"), sample("k.wav", 8, "D:\\Samples\\Drums\\K.wav", "Drums")}),
        project("D:\\Beats\\Broken.flp", 100, {}, false),
    });
  }
  void TearDown() override { c.reset(); }

  json list(CrumbQuery q = {}) { return query_crumbs(*c, q); }

  ConfigGuard guard;
  test::TempDir dir;
  std::unique_ptr<Connection> c;
};

TEST_F(Queries, PagesAreClamped) {
  struct Case {
    json page, page_size;
    int64_t want_page, want_size;
  } cases[] = {
      {1, 1000, 1, 500}, {0, 2, 1, 2}, {"2", "abc", 2, 200}, {-3, -1, 1, 1}, {"x", "3", 1, 3},
  };
  for (const Case& k : cases) {
    CrumbQuery q;
    q.page = k.page;
    q.page_size = k.page_size;
    const json a = list(q);
    EXPECT_EQ(a["page"], k.want_page) << k.page.dump();
    EXPECT_EQ(a["page_size"], k.want_size) << k.page_size.dump();
  }
  CrumbQuery q;
  q.page_size = 3;
  q.page = 2;
  // Page 2 of size 3 holds rows 4 to 6 of 8, so more rows follow. The counts cover the whole
  // filtered set, not the page.
  const json a = list(q);
  EXPECT_EQ(a["total"], 8);
  EXPECT_EQ(a["items"].size(), 3u);
  EXPECT_EQ(a["has_more"], true);
  EXPECT_EQ(a["counts"], (json{{"total", 8}, {"midi", 5}, {"samples", 3}, {"unknown", 5}}));
}

TEST_F(Queries, SortsWithTiesByIdAndNeverTakeSqlFromOutside) {
  CrumbQuery q;
  // Sort names and directions ignore case. Name order also ignores case, and the three k.wav rows
  // tie and fall back to id order.
  q.sort = "NAME";
  q.sort_dir = "ASC";
  EXPECT_EQ(names(list(q)), (std::vector<std::string>{"50% Pad", "Beat", "k.wav", "k.wav", "k.wav", "Kick", "kick copy",
                                                      "Lead 500"}));
  q.sort = "usage";
  q.sort_dir = "desc";
  const json by_usage = list(q);
  EXPECT_EQ(by_usage["items"][0]["name"], "k.wav");
  EXPECT_EQ(by_usage["items"][0]["usage_count"], 3);
  // The three k.wav rows (usage 3) take items 0 to 2, so the first kick is item 3.
  EXPECT_EQ(by_usage["items"][3]["usage_count"], 2);  // the two kicks
  // An unknown sort text is never put into the SQL: the order falls back to newest project first,
  // and Song (mtime 300) leads.
  q.sort = "name; DROP TABLE crumb";
  EXPECT_EQ(list(q)["items"][0]["project_path"], "D:\\Beats\\2025\\Song.flp");  // newest first
  q.sort = "newest";
  q.sort_dir = "asc";
  EXPECT_EQ(list(q)["items"][0]["project_path"], "D:\\Beats\\2025 mixes\\Other.flp");
  EXPECT_EQ(list({})["total"], 8);
}

TEST_F(Queries, Filters) {
  auto total = [&](auto set) {
    CrumbQuery q;
    set(q.filter);
    return list(q)["total"].get<int64_t>();
  };
  // The blank search applies no filter. The project path is searched without case, and a quote in
  // the text does not break the query.
  EXPECT_EQ(total([](CrumbFilter& f) { f.search = "50%"; }), 2);  // "%" is a wildcard: 500 matches too
  EXPECT_EQ(total([](CrumbFilter& f) { f.search = "   "; }), 8);
  EXPECT_EQ(total([](CrumbFilter& f) { f.search = "MIXES"; }), 4);  // the project path counts
  EXPECT_EQ(total([](CrumbFilter& f) { f.search = "it's"; }), 0);
  EXPECT_EQ(total([](CrumbFilter& f) { f.kind = "sample"; }), 3);
  EXPECT_EQ(total([](CrumbFilter& f) { f.category = "kick"; }), 2);
  // Duplicates and the empty root are dropped: Vocals gives one row and Project folder two.
  EXPECT_EQ(total([](CrumbFilter& f) { f.source_roots = {"Vocals", "Project folder", "", "Vocals"}; }), 3);
  // Only Lead 500 (2 bars, 16 notes) and 50% Pad (8 bars, 3 notes) pass; Beat has 20 notes.
  EXPECT_EQ(total([](CrumbFilter& f) { f.bars_min = 2; f.notes_max = 16; }), 2);
  // A NaN bound is ignored.
  EXPECT_EQ(total([](CrumbFilter& f) { f.bars_max = std::nan(""); }), 8);
  // An empty key list matches nothing, unlike an unset one.
  EXPECT_EQ(total([](CrumbFilter& f) { f.project_keys = std::vector<std::string>{}; }), 0);
  EXPECT_EQ(total([](CrumbFilter& f) { f.project_keys = std::vector<std::string>{"d:/beats/2025/song.flp"}; }), 4);

  CrumbFilter f;
  f.source_roots = {"Vocals"};
  const json s = query_sources(*c, f);
  // The total stays 8 under a Vocals filter, so source counts ignore the source filter itself.
  // Drums counts Kick, kick copy and the three samples for 5; larger counts come first.
  EXPECT_EQ(s["total"], 8);
  EXPECT_EQ(s["sources"][0], (json{{"source_root", "Drums"}, {"count", 5}}));
  EXPECT_EQ(s["sources"][1], (json{{"source_root", "Project folder"}, {"count", 2}}));
}

TEST_F(Queries, ItemsJoinTheProjectAndItsMetadata) {
  CrumbQuery q;
  q.sort = "name";
  q.sort_dir = "asc";
  json items = list(q)["items"];
  const json& pad = items[0];
  // With no metadata: the name comes from the file stem, the beat id from the path and the bpm
  // from the project tempo. The year is absent because "2025 mixes" is not a year folder, which is
  // why the Song item (index 1) has 2025.
  EXPECT_EQ(pad["project_name"], "Other");
  EXPECT_EQ(pad["beat_id"], "D:\\Beats\\2025 mixes\\Other.flp");
  EXPECT_EQ(pad["project_year"], nullptr);
  EXPECT_EQ(pad["project_bpm"], 128.0);
  EXPECT_EQ(pad["project_rating"], 0);
  EXPECT_EQ(pad["never_exported"], false);
  EXPECT_EQ(pad["channel_count"], 1);
  EXPECT_EQ(pad["usage_count"], 1);  // empty fingerprint
  EXPECT_EQ(items[1]["project_year"], 2025);
  EXPECT_EQ(items[1]["channel_count"], 1);

  // Metadata keys are matched after normalising, whether given as the key or the raw path. An
  // empty "project_name" gives way to "name".
  q.project_meta = meta_from_map(json{
      {"d:/beats/2025/song.flp", {{"name", "My Song"}, {"id", "b1"}, {"year", nullptr}, {"bpm", 90}, {"rating", 4}}},
      {"D:\\Beats\\2025 mixes\\Other.flp", {{"project_name", ""}, {"name", "Other Song"}, {"never_exported", 1}}}});
  items = list(q)["items"];
  EXPECT_EQ(items[0]["project_name"], "Other Song");
  EXPECT_EQ(items[0]["never_exported"], true);
  EXPECT_EQ(items[1]["project_name"], "My Song");
  EXPECT_EQ(items[1]["beat_id"], "b1");
  EXPECT_EQ(items[1]["project_year"], nullptr);  // present, even though null
  EXPECT_EQ(items[1]["project_bpm"], 90);
  EXPECT_EQ(items[1]["project_rating"], 4);
}

TEST_F(Queries, IdentitiesNormaliseAndRoundTrip) {
  // Normalising trims the path, unifies its case and slashes, folds the case of kind and scope,
  // and reads numeric strings, so these two describe the same crumb.
  const auto a = normalize_crumb_identity(
      json{{"project_key", " C:\\Beats\\Song.flp "}, {"kind", "MIDI"}, {"pattern_iid", "3"}, {"scope", "Channel"}, {"rack_channel", 2}});
  const auto b = normalize_crumb_identity(
      json{{"project_key", "c:/beats/song.flp"}, {"kind", "midi"}, {"pattern_iid", 3}, {"scope", "channel"}, {"rack_channel", "2"}});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(identity_from_token(identity_token(*a)), a);
  const auto pattern = normalize_crumb_identity(
      json{{"project_key", "x.flp"}, {"kind", "midi"}, {"pattern_iid", 1}, {"scope", "pattern"}, {"rack_channel", 9}});
  ASSERT_TRUE(pattern);
  // A pattern-scope identity drops any rack channel.
  EXPECT_EQ(pattern->rack_channel, std::nullopt);
  // Rejected in order: channel scope without a rack channel, a non-numeric pattern, a blank key, a
  // sample without a path, an unknown kind and a value that is not an object.
  const json invalid[] = {
      {{"project_key", "x.flp"}, {"kind", "midi"}, {"pattern_iid", 1}, {"scope", "channel"}},
      {{"project_key", "x.flp"}, {"kind", "midi"}, {"pattern_iid", "one"}, {"scope", "pattern"}},
      {{"project_key", " "}, {"kind", "midi"}, {"pattern_iid", 1}, {"scope", "pattern"}},
      {{"project_key", "x.flp"}, {"kind", "sample"}},
      {{"project_key", "x.flp"}, {"kind", "audio"}, {"resolved_path", "a.wav"}},
      "not an object",
  };
  for (const json& v : invalid) EXPECT_FALSE(normalize_crumb_identity(v)) << v.dump();
  // A string not produced by `identity_token` yields no identity.
  EXPECT_FALSE(identity_from_token("a\x1f" "midi\x1f" "1"));
}

TEST_F(Queries, LookupsFindCurrentRows) {
  const std::vector<json> ids = {
      {{"project_key", "D:\\Beats\\2025\\Song.flp"}, {"kind", "midi"}, {"pattern_iid", 1}, {"scope", "pattern"}},
      {{"project_key", "D:/BEATS/2025 mixes/Other.flp"}, {"kind", "sample"}, {"resolved_path", "d:/samples/drums/k.wav"}},
      {{"project_key", "D:\\Beats\\2025\\Song.flp"}, {"kind", "midi"}, {"pattern_iid", 9}, {"scope", "pattern"}},
      {{"project_key", "D:\\Beats\\2025\\Song.flp"}, {"kind", "midi"}, {"pattern_iid", 1}, {"scope", "pattern"}},
      {{"kind", "midi"}},
  };
  // ids[3] repeats ids[0] and the last id has no project key, so five requests give three entries.
  // A valid identity with no current row maps to null.
  const auto found = lookup_crumbs(*c, ids);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found.at(*normalize_crumb_identity(ids[0]))["name"], "Beat");
  const json& s = found.at(*normalize_crumb_identity(ids[1]));
  EXPECT_EQ(s["rack_channel"], 7);  // the first of the project's rows loading that file
  EXPECT_EQ(found.at(*normalize_crumb_identity(ids[2])), nullptr);
}

TEST_F(Queries, OverridesCorrectHideAndClear) {
  const auto pad = *normalize_crumb_identity(
      {{"project_key", "D:\\Beats\\2025 mixes\\Other.flp"}, {"kind", "midi"}, {"pattern_iid", 2}, {"scope", "channel"}, {"rack_channel", 0}});
  const auto wav = *normalize_crumb_identity(
      {{"project_key", "D:\\Beats\\2025 mixes\\Other.flp"}, {"kind", "sample"}, {"resolved_path", "D:\\Samples\\Drums\\K.wav"}});
  // The 3 matches the rows touched: the pad's one row and the two Other rows loading K.wav. The
  // unreadable key adds none, and the bogus category on the sample is dropped.
  EXPECT_EQ(apply_overrides(*c, json{{identity_token(pad), {{"category", " 808 "}}},
                                     {identity_token(wav), {{"hidden", 1}, {"category", "bogus"}}},
                                     {"not a token", {{"hidden", true}}}}),
            3);
  CrumbQuery q;
  q.filter.category = "808";
  json a = list(q);
  ASSERT_EQ(a["total"], 1);
  EXPECT_EQ(a["items"][0]["category"], "808");
  // The row keeps its derived category as `auto_category`, and `category_src` reports the
  // override.
  EXPECT_EQ(a["items"][0]["auto_category"], "unknown");
  EXPECT_EQ(a["items"][0]["category_src"], "user");
  // Unknown falls from 5 to 2: the pad now has a category and the two hidden sample rows leave the
  // counts.
  EXPECT_EQ(list()["counts"]["unknown"], 2);
  EXPECT_EQ(list()["counts"]["samples"], 1);  // both rows of that file are hidden
  CrumbQuery hidden;
  hidden.filter.hidden = true;
  EXPECT_EQ(names(list(hidden)), (std::vector<std::string>{"k.wav", "k.wav"}));

  // Keys must already be normalised. Unknown, empty and repeated keys are left out, leaving two
  // states; the broken project reports zero rows and a failed parse.
  const auto states = project_states(*c, {"d:/beats/2025 mixes/other.flp", "d:/beats/broken.flp", "nope", "", "nope"});
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.at("d:/beats/2025 mixes/other.flp").count, 2);
  EXPECT_TRUE(states.at("d:/beats/2025 mixes/other.flp").parsed_ok);
  EXPECT_EQ(states.at("d:/beats/broken.flp").count, 0);
  EXPECT_FALSE(states.at("d:/beats/broken.flp").parsed_ok);

  // An empty override object clears each earlier override, which puts the counts back.
  EXPECT_EQ(apply_overrides(*c, json{{identity_token(pad), json::object()}, {identity_token(wav), json::object()}}), 3);
  EXPECT_EQ(list()["counts"]["unknown"], 5);
  EXPECT_EQ(list()["total"], 8);
}

TEST(Overrides, Normalise) {
  // The category is trimmed and lower-cased.
  EXPECT_EQ(normalize_override(json{{"category", " Kick "}, {"hidden", true}}), (json{{"category", "kick"}, {"hidden", true}}));
  // This override comes out null: no "drums" category is kept, and hidden 0 leaves nothing to
  // store.
  EXPECT_EQ(normalize_override(json{{"category", "drums"}, {"hidden", 0}}), nullptr);
  EXPECT_EQ(normalize_override(json{{"hidden", "yes"}}), (json{{"hidden", true}}));
  EXPECT_EQ(normalize_override(json::array()), nullptr);
  // positive_int takes a value, a default and an optional cap. "7" is read and capped at 5, 2.0
  // counts as an integer, and 2.5 or null gives the default.
  EXPECT_EQ(positive_int("7", 1, 5), 5);
  EXPECT_EQ(positive_int(2.0, 1), 2);
  EXPECT_EQ(positive_int(2.5, 9), 9);
  EXPECT_EQ(positive_int(nullptr, 9), 9);
}

TEST(ProjectYear, FromAYearFolder) {
  // The year comes from a folder whose whole name is a year: "2025 mixes" does not count, nor a
  // file named like a year. In "/music/2100/2019" the folder holding the file, 2019, wins.
  EXPECT_EQ(year_from_path("D:\\Beats\\2025\\Song.flp"), 2025);
  EXPECT_EQ(year_from_path("D:\\Beats\\2025 mixes\\Song.flp"), std::nullopt);
  EXPECT_EQ(year_from_path("/music/2100/2019/a.flp"), 2019);
  EXPECT_EQ(year_from_path("/music/2023.flp"), std::nullopt);
}

}  // namespace
}  // namespace wrenly::crumbs
