/*
 * Tests the grouping helpers behind BeatRow lists. Among them are the normalised duplicate key,
 * the version kind read from name words, and export health from a project time and its export
 * entries. Others cover duplicate and version-family ranking, audio-only rows for files no project
 * claims, and staging artifacts found by a bracketed tag. In every test here
 * annotate_duplicate_groups runs before annotate_version_groups. A RowList filled from an earlier
 * released BeatRows and annotated with true copies a shared row only when its group fields change,
 * so the released list is left as it was.
 */
#include "scan/groups.h"

#include <gtest/gtest.h>

namespace wrenly::scan {
namespace {

TEST(Groups, DuplicateKeys) {
  // Trailing digits are cut, so v2 and v3 share a key; bracketed and parenthesised tags are
  // dropped and accents folded. A core that is one generic or too-short word keeps the loose name
  // with its number, and a name with no letters or digits gives an empty key.
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Night Shift v2", "night shift v"},
      {"Night Shift v3", "night shift v"},
      {"Night Shift (Vocal)", "night shift"},
      {"Beat 7", "beat 7"},          // one generic word: the loose name
      {"Untitled", "untitled"},
      {"Idea 12", "idea 12"},
      {"07", "07"},                  // no core at all
      {"Dune", "dune"},              // one word of four letters that is not generic
      {"Fog", "fog"},                // too short: loose name (the same here)
      {"Fog 3", "fog 3"},
      {"Café Noir [prod. Lumen]", "cafe noir"},
      {"!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_duplicate_key(c.name), c.key) << c.name;
}

TEST(Groups, VersionKinds) {
  // Words match in any case and anywhere in the name; v or _v followed only by digits is a
  // version, but vibe2 and v2b are not. When several words match, the earlier rule wins.
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {
      {"Night Shift (Vocal)", "Vocal"},       {"Night Shift acapella", "Vocal"},
      {"Night Shift Instrumental", "Instrumental"}, {"Night Shift inst", "Instrumental"},
      {"Night Shift mixdown", "Mix"},         {"Night Shift Master", "Master"},
      {"Night Shift (Alt)", "Alt"},           {"Night Shift demo", "Alt"},
      {"Night Shift FINAL", "Final"},         {"Night Shift v2", "Version"},
      {"Night Shift_v12", "Version"},         {"Night Shift v1234", "Version"},
      {"Night Shift vibe2", "Main"},          {"Night Shift v2b", "Main"},
      {"Night Shift", "Main"},                {"Vox Final", "Vocal"},  // the first rule wins
      {"Master v3", "Master"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_version_kind(c.name), c.kind) << c.name;
}

TEST(Groups, ExportHealth) {
  auto entry = [](double t, bool matched, const char* path) {
    // Only the entry's time, matched flag and path vary; the other make_entry arguments stay
    // fixed.
    return make_entry(path, matched ? "exact" : "other", matched, 0, "scan", 0, t);
  };
  const double T = 1.7e9;
  // With no entries the state is missing and the latest time is 0.
  EXPECT_EQ(compute_export_health(T, {}).state, "missing");
  EXPECT_EQ(compute_export_health(T, {}).latest_modified, 0);
  EXPECT_EQ(compute_export_health(T + 5, {entry(T, true, "a")}).state, "up_to_date");
  // The project may be up to 5 seconds newer than its export and still be up to date, but 6
  // seconds makes it outdated.
  EXPECT_EQ(compute_export_health(T + 6, {entry(T, true, "a")}).state, "outdated");
  EXPECT_EQ(compute_export_health(T - 100, {entry(T, true, "a")}).state, "up_to_date");
  // A time of 0 on either side gives up_to_date rather than outdated.
  EXPECT_EQ(compute_export_health(0, {entry(T, true, "a")}).state, "up_to_date");
  EXPECT_EQ(compute_export_health(T + 100, {entry(0, true, "a")}).state, "up_to_date");
  // Matched entries win over newer unmatched ones; the first of equal times wins.
  ExportHealth h = compute_export_health(T, {entry(T + 50, false, "new"), entry(T - 50, true, "m1"),
                                             entry(T - 50, true, "m2")});
  EXPECT_EQ(h.latest_path, "m1");
  // T is 50 seconds after the chosen matched export, well past the 5-second allowance.
  EXPECT_EQ(h.state, "outdated");
  // With no matched entries, the newest unmatched one is taken.
  EXPECT_EQ(compute_export_health(T, {entry(T - 3, false, "u1"), entry(T - 1, false, "u2")}).latest_path, "u2");
}

// Sets just the fields the grouping tests vary: name, project time, path and latest export time.
BeatRow row(const std::string& name, double modified, const std::string& path, double latest = 0) {
  BeatRow r;
  r.name = name;
  r.modified = modified;
  r.flp_path = path;
  r.latest_export_modified = latest;
  return r;
}

RowList list_of(std::vector<BeatRow> rows) {
  RowList out;
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

TEST(Groups, DuplicateGroupsRankNewestFirst) {
  RowList rows = list_of({row("Untitled", 100, "/a/Untitled.flp"), row("Untitled", 200, "/b/Untitled.flp"),
                          row("Dune", 50, "/a/Dune.flp"), row("???", 10, "/a/???.flp")});
  RowGroups g = annotate_duplicate_groups(rows);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g.begin()->first, "untitled");
  EXPECT_TRUE(rows[0].is_duplicate);
  EXPECT_TRUE(rows[1].is_duplicate);
  // Rank 1 goes to the newest modified time, so the row at 200 beats the one at 100.
  EXPECT_EQ(rows[1].duplicate_rank, 1);
  EXPECT_EQ(rows[0].duplicate_rank, 2);
  EXPECT_EQ(rows[0].duplicate_count, 2);
  EXPECT_EQ(rows[0].duplicate_group, "untitled");
  EXPECT_FALSE(rows[2].is_duplicate);
  EXPECT_EQ(rows[2].duplicate_key, "dune");
  EXPECT_EQ(rows[2].duplicate_group, "");
  EXPECT_EQ(rows[3].duplicate_key, "");

  // Equal times: flp_path decides (descending); full ties keep their order.
  RowList ties = list_of({row("Dune", 5, "/a/Dune.flp"), row("Dune", 5, "/b/Dune.flp"), row("Dune", 5, "/b/Dune.flp")});
  annotate_duplicate_groups(ties);
  // The /b paths rank above /a, and the two identical /b rows keep list order, which gives 1, 2
  // and then 3 for /a.
  EXPECT_EQ(ties[1].duplicate_rank, 1);
  EXPECT_EQ(ties[2].duplicate_rank, 2);
  EXPECT_EQ(ties[0].duplicate_rank, 3);
}

TEST(Groups, VersionFamiliesLeadWithTheNewestRender) {
  RowList rows = list_of({row("Night Shift (Vocal)", 300, "/a/1.flp"), row("Night Shift", 200, "/a/2.flp", 250),
                          row("Night Shift (Master)", 100, "/a/3.flp", 400), row("Night Shift v2", 500, "/a/4.flp"),
                          row("...", 1, "/a/5.flp")});
  annotate_duplicate_groups(rows);
  RowGroups fam = annotate_version_groups(rows);
  // The family's rank order uses each row's latest export time where set and its project time
  // otherwise, so 400, 300 and 250 give ranks 1 to 3.
  ASSERT_EQ(fam.size(), 1u);
  EXPECT_EQ(fam.begin()->first, "night shift");
  EXPECT_EQ(rows[2].version_rank, 1);  // render 400
  EXPECT_EQ(rows[0].version_rank, 2);  // no render: project 300
  EXPECT_EQ(rows[1].version_rank, 3);  // render 250
  EXPECT_EQ(rows[0].version_count, 3);
  EXPECT_EQ(rows[0].version_kind, "Vocal");
  EXPECT_EQ(rows[2].version_kind, "Master");
  // "Night Shift v2" is in its own family ("night shift v") of one.
  EXPECT_EQ(rows[3].version_group, "night shift v");
  EXPECT_EQ(rows[3].version_kind, "Version");
  EXPECT_EQ(rows[3].version_count, 1);
  EXPECT_EQ(rows[3].version_rank, 1);
  // A name without tokens: no family, count and rank stay 1.
  EXPECT_EQ(rows[4].version_group, "");
  EXPECT_EQ(rows[4].version_count, 1);
  EXPECT_EQ(rows[4].version_rank, 1);
}

// Rows shared with an earlier list are copied only when a group field of theirs changes.
TEST(Groups, SharedRowsAreCopiedOnlyWhenTheyChange) {
  RowList first = list_of({row("Untitled", 100, "/a/Untitled.flp"), row("Untitled", 200, "/b/Untitled.flp"),
                           row("Dune", 50, "/a/Dune.flp")});
  annotate_duplicate_groups(first);
  annotate_version_groups(first);
  BeatRows published = first.release();

  RowList again(published);
  // The true argument marks the rows as shared with the published list, so they may be reused only
  // where nothing changes.
  annotate_duplicate_groups(again, true);
  annotate_version_groups(again, true);
  BeatRows second = again.release();
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i], published[i]) << i;  // the same objects

  RowList fewer(BeatRows{published[0], published[2]});  // one "Untitled" went
  // With one Untitled gone, the other loses its duplicate fields and must be copied, while Dune's
  // row stays unchanged and shared.
  annotate_duplicate_groups(fewer, true);
  BeatRows third = fewer.release();
  EXPECT_NE(third[0], published[0]);  // no longer a duplicate: a new row
  EXPECT_FALSE(third[0]->is_duplicate);
  EXPECT_TRUE(published[0]->is_duplicate);  // the published row never changes
  EXPECT_EQ(third[1], published[2]);
}

// Splits folder and name at the last slash; every file gets 1000 bytes and the same time.
AudioItemsPtr items_of(const std::vector<std::string>& paths) {
  auto items = std::make_shared<AudioItems>();
  for (const auto& p : paths) {
    std::string folder = p.substr(0, p.rfind('/'));
    std::string name = p.substr(p.rfind('/') + 1);
    items->push_back(std::make_shared<const AudioMeta>(make_audio_meta(p, folder, p, folder, name, 1000, 1.7e9)));
  }
  return items;
}

TEST(Groups, AudioOnlyRowsForUnclaimedExportFiles) {
  AudioItemsPtr items = items_of({"/exp/Primary.wav", "/exp/Listed.wav", "/exp/Latest.wav", "/exp/Orphan.WAV",
                                  "/exp/Orphan [rd-master-0a1b2c3d].wav", "/beside/Other.wav"});
  BeatRow p;
  p.id = "/b/p.flp";
  p.flp_path = "/b/p.flp";
  p.exports.push_back(make_entry("/EXP/primary.wav"));  // claims compare lower-cased
  p.other_audio.push_back(make_entry("/exp/Listed.wav"));
  p.claimed_audio.push_back(make_entry("/exp/Weak candidate.wav").file);  // scored but not listed
  p.latest_export_path = "/exp/Latest.wav";
  // The weak candidate is added here so that the check below shows a scored but unlisted claim
  // still hides its file.
  items = items_of({"/exp/Primary.wav", "/exp/Listed.wav", "/exp/Latest.wav", "/exp/Orphan.WAV",
                    "/exp/Orphan [rd-master-0a1b2c3d].wav", "/beside/Other.wav", "/exp/Weak candidate.wav"});
  std::unordered_set<std::string> claimed_dirs = {claim_key("/beside")};
  // Primary is claimed by exports (case ignored), Listed by other_audio, the weak one by
  // claimed_audio and Latest by latest_export_path. The tagged file is a staging artifact and
  // Other.wav is covered by its folder, which leaves only Orphan.
  BeatRows orphans = collect_audio_only_beats({&p}, *items, nullptr, &claimed_dirs);
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0]->id, "audio:/exp/orphan.wav");
  EXPECT_EQ(orphans[0]->name, "Orphan");
  EXPECT_TRUE(orphans[0]->audio_only);
  EXPECT_EQ(orphans[0]->folder, "/exp");
  // The latest export keeps the file's own case, while the id is lower-cased.
  EXPECT_EQ(orphans[0]->latest_export_path, "/exp/Orphan.WAV");
  EXPECT_TRUE(collect_audio_only_beats({&p}, AudioItems{}).empty());
}

TEST(Groups, StagingArtifacts) {
  // An artifact carries a bracketed rd-render or rd-master tag with exactly eight hex digits, in
  // any case and anywhere in the name; unbracketed or other tags do not count.
  struct Case {
    const char* name;
    bool artifact;
  } cases[] = {
      {"Night Shift [rd-render-0a1b2c3d].flp", true},
      {"Night Shift [RD-MASTER-0A1B2C3D].wav", true},
      {"[rd-master-deadbeef]", true},
      {"Night Shift [rd-render-0a1b2c3].wav", false},   // seven digits
      {"Night Shift [rd-render-0a1b2c3g].wav", false},  // not hexadecimal
      {"Night Shift [rd-mix-0a1b2c3d].wav", false},
      {"Night Shift rd-render-0a1b2c3d.wav", false},
      {"Night Shift [[rd-render-0a1b2c3d]].wav", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rd_staging_artifact(c.name), c.artifact) << c.name;
}

}  // namespace
}  // namespace wrenly::scan
