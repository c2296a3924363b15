// A scanner keeps what it settled (render ownership, published rows) from one pass to the next and
// judges again only the contests a change touches. Whatever it reuses, an incremental pass and a
// second full scan must give exactly the rows a full scan from nothing gives: rows, labels, scores,
// primary renders, groups and audio-only rows. The fixture is a contested render: "Lagoon" and
// "Lagoon v3" both accept "Lagoon v3.wav" from the export folder, which belongs to "Lagoon v3".
#include "incremental_fixture.h"

#include "scan/audio_index.h"
#include "scan/project_scan.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;
using testing::Library;

// Row id -> the row, with every field (claimed files too).
std::map<std::string, const BeatRow*> by_id(const BeatRowsPtr& rows) {
  std::map<std::string, const BeatRow*> out;
  for (const auto& r : *rows) out[r->id] = r.get();
  return out;
}

std::string text(const BeatRow& r) { return util::dump(beat_row_to_json(r)); }

void expect_same_rows(const BeatRowsPtr& got, const BeatRowsPtr& expected) {
  const auto g = by_id(got), e = by_id(expected);
  std::vector<std::string> got_ids, expected_ids;
  for (const auto& [id, row] : g) got_ids.push_back(id);
  for (const auto& [id, row] : e) expected_ids.push_back(id);
  ASSERT_EQ(got_ids, expected_ids);
  for (const auto& [id, row] : e) {
    SCOPED_TRACE(id);
    EXPECT_EQ(text(*g.at(id)), text(*row));
    EXPECT_TRUE(*g.at(id) == *row);  // claimed files included
  }
}

// A full scan by a scanner of its own that has seen nothing (same folders, same library document).
BeatRowsPtr scan_from_nothing(Library& lib) {
  test::TempDir data;
  auto v = lib.values;
  AudioIndexEnv aenv;
  aenv.clock = &lib.clock;
  aenv.export_folders = [v] { return v->export_folders; };
  AudioIndex audio(aenv);
  ScanEnv env;
  env.clock = &lib.clock;
  env.audio_index = &audio;
  env.index_file_in_background = false;
  env.settings = [v] { return std::shared_ptr<const settings::Values>(v); };
  const std::string index = data.path() + "/index.json";
  env.index_file = [index] { return index; };
  ProjectScanner fresh(env);
  return fresh.scan_beats(true, false);
}

const ExportEntry* listed(const BeatRow& row, const std::string& filename) {
  for (const auto* list : {&row.exports, &row.other_audio})
    for (const auto& e : *list)
      if (e.filename() == filename) return &e;
  return nullptr;
}

struct Lagoon : Library {
  Lagoon() {
    values->export_folders = {tree.path() + "/Exports"};
    tree.write("Projects/2024/Lagoon/Lagoon.flp", "one", old_time);
    tree.write("Projects/2024/Lagoon v3/Lagoon v3.flp", "three", old_time);
    tree.write("Exports/Lagoon v3.wav", "render", old_time);
    tree.write("Exports/Unclaimed idea.wav", "loose", old_time);
    age_folders();
  }
};

void append(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("saved again", f);
  std::fclose(f);
}

TEST(SettledReuse, PassesThatReuseSettledRowsGiveTheRowsOfAScanFromNothing) {
  struct Case {
    const char* name;
    std::function<void(Library&)> change;
    const char* lagoon_primary;  // Lagoon's primary render afterwards ("" for none)
  };
  const std::vector<Case> cases = {
      {"the winner renamed: the render moves to Lagoon",
       [](Library& l) {
         fs::rename(l.path("2024/Lagoon v3/Lagoon v3.flp"), l.path("2024/Lagoon v3/Ocean.flp"));
       },
       "Lagoon v3.wav"},
      {"the winner deleted", [](Library& l) { fs::remove(l.path("2024/Lagoon v3/Lagoon v3.flp")); }, "Lagoon v3.wav"},
      {"the winner saved again", [](Library& l) { append(l.path("2024/Lagoon v3/Lagoon v3.flp")); }, ""},
      {"the loser saved again", [](Library& l) { append(l.path("2024/Lagoon/Lagoon.flp")); }, ""},
      {"a second take of the winner in another folder",
       [](Library& l) { l.tree.write("Projects/2025/Takes/Lagoon v3.flp", "take two", l.old_time); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lagoon lib;
    BeatRowsPtr before = lib.full_scan();
    // The contest as it stands: Lagoon v3 owns the render, Lagoon lists it as another version's.
    const BeatRow* winner = lib.row(before, "2024/Lagoon v3/Lagoon v3.flp");
    const BeatRow* loser = lib.row(before, "2024/Lagoon/Lagoon.flp");
    ASSERT_TRUE(winner && loser);
    ASSERT_FALSE(winner->exports.empty());
    EXPECT_EQ(winner->exports[0].filename(), "Lagoon v3.wav");
    EXPECT_TRUE(loser->exports.empty());
    const ExportEntry* given_up = listed(*loser, "Lagoon v3.wav");
    ASSERT_NE(given_up, nullptr);
    EXPECT_FALSE(given_up->matched);
    EXPECT_EQ(given_up->match_label, LABEL_DIFFERENT_VERSION);

    lib.clock.advance(30);
    c.change(lib);
    lib.audio->build(true);  // the export folders as they are now, for every scanner alike

    BeatRowsPtr incremental = lib.incremental();
    EXPECT_EQ(lib.meta_text("scan_mode"), "incremental");
    // Only contests around the rescanned folder were judged again.
    const ScanCounters pass = lib.scanner->last_counters();
    EXPECT_LE(pass.ownership_rows_changed, 2);
    BeatRowsPtr expected = scan_from_nothing(lib);
    const BeatRow* lagoon = lib.row(expected, "2024/Lagoon/Lagoon.flp");
    ASSERT_NE(lagoon, nullptr);
    EXPECT_EQ(lagoon->exports.empty() ? std::string() : lagoon->exports[0].filename(), c.lagoon_primary);
    {
      SCOPED_TRACE("incremental pass");
      expect_same_rows(incremental, expected);
    }
    BeatRowsPtr second = lib.full_scan();
    EXPECT_LE(lib.scanner->last_counters().ownership_rows_changed, 2);
    {
      SCOPED_TRACE("second full scan");
      expect_same_rows(second, expected);
    }
    // And a pass after that, with nothing changed in between, still agrees.
    lib.clock.advance(30);
    {
      SCOPED_TRACE("full scan again");
      expect_same_rows(lib.full_scan(), expected);
    }
  }
}

}  // namespace
}  // namespace wrenly::scan
