/*
 * Checks export_kit, which turns a list of crumb identities into a new folder of MIDI files and
 * copied samples plus manifest.json and SOURCES.txt, and returns that summary with the output path
 * added. SetUp writes two samples and two projects and indexes them; each test then picks
 * identities made by midi_id and sample_id. The tests cover name clashes, companion samples that a
 * picked pattern plays, the order and reasons of skipped picks, the kit_empty and no_files
 * failures, and removal of a half-written folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "crumbs_core/index.h"
#include "crumbs_core/kit_export.h"
#include "fixtures.h"
#include "midi_reader.h"
#include "util/fs.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ChannelSpec;
using testing::ConfigGuard;
using testing::note;
using testing::PatternSpec;

// A pattern-scope identity carries no rack_channel; a channel-scope one names the rack channel it
// is drawn from.
json midi_id(const std::string& project, int64_t pattern, std::optional<int64_t> channel) {
  json id = {{"project_key", project}, {"kind", "midi"}, {"pattern_iid", pattern}, {"scope", channel ? "channel" : "pattern"}};
  if (channel) id["rack_channel"] = *channel;
  return id;
}

// A sample is identified by its resolved path within a project.
json sample_id(const std::string& project, const std::string& file) {
  return {{"project_key", project}, {"kind", "sample"}, {"resolved_path", file}};
}

// Keeps the order of the summary's files list, which the tests compare exactly.
std::vector<std::string> files_of(const ojson& summary) {
  std::vector<std::string> out;
  for (const auto& e : summary["files"]) out.push_back(e["file"]);
  return out;
}

// Two projects: Beats/Song.flp (a drum pattern over Kick and Snare, a second Kick pattern, a
// synth lead) and Later/OtherSong.flp (one Kick pattern on the same kick sample).
class KitExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed modification times let the tests check that copies keep them.
    kick = dir.write("Samples/Drums/kick.wav", "RIFF kick", 1'600'000'000);
    snare = dir.write("Samples/Drums/snare.wav", "RIFF snare", 1'600'000'100);
    // Rack 1 Kick and rack 3 Snare play samples, rack 2 Lead is a synth; pattern 1, named Beat,
    // plays Kick, Snare, Kick, pattern 2 plays Kick twice, and pattern 3 plays two Lead notes, the
    // second with velocity 0.
    song = testing::write_project(dir, "Beats/Song.flp",
                                  {{1, "Kick", kick}, {2, "Lead", ""}, {3, "Snare", snare}},
                                  {{1, "Beat", {note(0, 1, 60, 0), note(96, 3, 62, 0), note(192, 1, 60, 0)}},
                                   {2, "", {note(0, 1, 60, 0), note(48, 1, 60, 0)}},
                                   {3, "", {note(0, 2, 72, 96, 110), note(96, 2, 74, 48, 0)}}});
    other = testing::write_project(dir, "Later/OtherSong.flp", {{1, "Kick", kick}}, {{1, "", {note(0, 1, 60, 0)}}});
    c = open_index(dir.file("crumbs_index.db"), "1.0");
    build_index(*c, {song, other}, {}, {.batch_sleep = 0});
    // A fixed version, name and time keep the manifest and SOURCES.txt text exact.
    options.app_version = "9.9";
    options.pack_name = "Test Pack";
    options.created_at = "2025-03-01T10:00:00Z";
  }

  ConfigGuard guard;
  test::TempDir dir;
  std::string kick, snare, song, other;
  std::unique_ptr<Connection> c;
  ExportOptions options;
};

TEST_F(KitExport, WritesMidiSamplesManifestAndSources) {
  const std::string dest = dir.file("out/Test Pack");
  // Eight picks: the kick sample, five MIDI crumbs, pattern 9 which the index lacks, and a repeat
  // of Song pattern 1 channel 1.
  const ojson s = export_kit(*c,
                             {sample_id(song, kick), midi_id(song, 1, 1), midi_id(other, 1, 1), midi_id(song, 2, 1),
                              midi_id(song, 3, 2), midi_id(song, 1, std::nullopt), midi_id(song, 9, 1),
                              midi_id(song, 1, 1)},
                             dest, options);
  // Clashes are settled by suffix: Song's second Kick gets its pattern number, OtherSong's its
  // project name, and the pattern-scope pick takes the pattern name Beat. MIDI files come before
  // samples.
  EXPECT_EQ(files_of(s), (std::vector<std::string>{"midi/Kick.mid", "midi/Kick (pattern 2).mid", "midi/Lead.mid",
                                                   "midi/Beat.mid", "midi/Kick (OtherSong).mid", "samples/kick.wav",
                                                   "samples/snare.wav"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  // ordered_json keeps insertion order, so the key order is part of what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "pack_name", "created_at", "file_count", "midi_count",
                                            "sample_count", "companion_sample_count", "crumb_count", "project_count",
                                            "parse_count", "sources", "files", "skipped", "output_path"}));
  EXPECT_EQ(s["file_count"], 7);
  EXPECT_EQ(s["midi_count"], 5);
  EXPECT_EQ(s["sample_count"], 2);
  EXPECT_EQ(s["companion_sample_count"], 1);
  // crumb_count 6 is the eight picks less the repeat and the pattern 9 miss; file_count 7 is five
  // MIDI files, the picked kick.wav and the snare companion.
  EXPECT_EQ(s["crumb_count"], 6);
  EXPECT_EQ(s["project_count"], 2);
  EXPECT_EQ(s["parse_count"], 2);
  // Drums holds the three Kick MIDI files and kick.wav, Project folder holds Beat.mid and the
  // snare companion, and the sample-less Lead lands in Unknown.
  EXPECT_EQ(s["sources"], ojson::parse(R"([{"source_root":"Drums","count":4},{"source_root":"Project folder","count":2},
                                           {"source_root":"Unknown","count":1}])"));
  // Only the pattern 9 miss is skipped, with empty name and project and the project key as detail;
  // the repeated pick leaves no entry.
  EXPECT_EQ(s["skipped"], ojson::array({ojson{{"reason", "not_in_index"}, {"name", ""}, {"project", ""},
                                              {"detail", normalize_project_path(song)}}}));
  // The picked sample is written once, not as a companion, and listed by every pattern that plays it.
  EXPECT_EQ(s["files"][0]["samples"], ojson({"samples/kick.wav"}));
  EXPECT_EQ(s["files"][3]["samples"], ojson({"samples/kick.wav", "samples/snare.wav"}));
  EXPECT_FALSE(s["files"][5]["companion"].get<bool>());
  EXPECT_TRUE(s["files"][6]["companion"].get<bool>());
  EXPECT_EQ(s["files"][6]["name"], "Beat") << "a companion describes the pattern that brought it in";
  EXPECT_EQ(s["files"][6]["source_path"], snare);

  // The manifest on disk is the summary without the output path; samples keep their times.
  ojson manifest = ojson::parse(dir.read("out/Test Pack/manifest.json"));
  ojson expected = s;
  expected.erase("output_path");
  // Comparing dumps checks key order as well as content.
  EXPECT_EQ(manifest.dump(), expected.dump());
  EXPECT_EQ(util::stat_path(dest + "/samples/kick.wav").mtime, 1'600'000'000);
  EXPECT_EQ(dir.read("out/Test Pack/samples/snare.wav"), "RIFF snare");

  // The MIDI files hold the pattern's notes as they are in the project now.
  const auto lead = testing::MidiReader(dir.read("out/Test Pack/midi/Lead.mid")).read();
  std::vector<testing::MidiEvent> notes;
  for (const auto& e : lead.events) {
    if (e.type == "on" || e.type == "off") notes.push_back(e);
  }
  EXPECT_EQ(lead.events[0].text, "Lead");
  // The project tempo of 140 BPM becomes 60,000,000 / 140, truncated to 428571 microseconds per
  // quarter note.
  EXPECT_EQ(lead.events[1].tempo, 428571);
  // Ticks keep the project's values: pitch 72 runs from 0 to 96, and 74 from 96 to 96 + 48 = 144;
  // its stored velocity 0 is written as 100, while 110 is kept.
  EXPECT_EQ(notes, (std::vector<testing::MidiEvent>{testing::on(0, 72, 110), testing::off(96, 72),
                                                    testing::on(96, 74, 100), testing::off(144, 74)}));

  const std::string a = song, b = other, k = kick, sn = snare;
  // Entries are grouped per source folder in the order of sources, with the skipped list last; "1
  // of them" counts the snare companion.
  EXPECT_EQ(dir.read("out/Test Pack/SOURCES.txt"),
            "Wrenly Crumbs - Test Pack\nCreated: 2025-03-01T10:00:00Z\nWrenly version: 9.9\n\n"
            "7 files from 3 source folders, 2 projects.\n1 of them is a sample a pattern here plays.\n\n"
            "## Drums (4)\n"
            "- midi/Kick.mid (pattern 1, channel 1)\n    from: " + a + "\n    project: Song\n    plays: samples/kick.wav\n"
            "- midi/Kick (pattern 2).mid (pattern 2, channel 1)\n    from: " + a + "\n    project: Song\n    plays: samples/kick.wav\n"
            "- midi/Kick (OtherSong).mid (pattern 1, channel 1)\n    from: " + b + "\n    project: OtherSong\n    plays: samples/kick.wav\n"
            "- samples/kick.wav\n    from: " + k + "\n    project: Song\n\n"
            "## Project folder (2)\n"
            "- midi/Beat.mid (pattern 1)\n    from: " + a + "\n    project: Song\n    plays: samples/kick.wav\n    plays: samples/snare.wav\n"
            "- samples/snare.wav\n    from: " + sn + "\n    project: Song\n    included because a pattern in this pack plays it\n\n"
            "## Unknown (1)\n"
            "- midi/Lead.mid (pattern 3, channel 2)\n    from: " + a + "\n    project: Song\n\n"
            "## Skipped (1)\n- crumb: not_in_index " + normalize_project_path(song) + "\n");
}

TEST_F(KitExport, DeletedProjectIsSkippedAndTheSampleStillExported) {
  std::filesystem::remove(util::to_path(song));
  // With Song.flp deleted the Lead MIDI cannot be rebuilt, but the kick file still exists, so the
  // sample pick is exported alone.
  const ojson s = export_kit(*c, {midi_id(song, 3, 2), sample_id(song, kick)}, dir.file("pack"), options);
  EXPECT_EQ(files_of(s), std::vector<std::string>{"samples/kick.wav"});
  ASSERT_EQ(s["skipped"].size(), 1u);
  EXPECT_EQ(s["skipped"][0]["reason"], "project_unreadable");
  // The skip still names the crumb and its project, taken from the index rather than the deleted
  // file.
  EXPECT_EQ(s["skipped"][0]["name"], "Lead");
  EXPECT_EQ(s["skipped"][0]["project"], "Song");
  // No project was parsed, so parse_count is 0.
  EXPECT_EQ(s["parse_count"], 0);
  EXPECT_EQ(s["sources"], ojson::parse(R"([{"source_root":"Drums","count":1}])"));
}

TEST_F(KitExport, WholeExportFailures) {
  // Nothing valid in the kit.
  try {
    // None of these is enough to name a crumb, so the export fails as kit_empty before any folder
    // is made.
    export_kit(*c, {json::object(), json("x"), {{"kind", "midi"}}}, dir.file("none"), options);
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_EQ(e.code, "kit_empty");
  }
  EXPECT_FALSE(dir.exists("none"));
  // Every crumb gone: no folder is left behind.
  std::filesystem::remove(util::to_path(song));
  std::filesystem::remove(util::to_path(kick));
  try {
    // With both files gone every pick fails, each for its own reason, and no_files carries the
    // list.
    export_kit(*c, {midi_id(song, 1, 1), sample_id(song, kick), midi_id(song, 7, 1)}, dir.file("gone/pack"), options);
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_EQ(e.code, "no_files");
    ASSERT_EQ(e.skipped.size(), 3u);
    // skipped is not in pick order: the index miss for pattern 7 comes first, then the missing
    // sample, then the unreadable project of the first pick.
    EXPECT_EQ(e.skipped[0]["reason"], "not_in_index");
    EXPECT_EQ(e.skipped[1]["reason"], "sample_missing");
    EXPECT_EQ(e.skipped[1]["detail"], kick);
    EXPECT_EQ(e.skipped[2]["reason"], "project_unreadable");
  }
  EXPECT_FALSE(dir.exists("gone/pack"));
}

TEST_F(KitExport, ExistingDestinationIsLeftAlone) {
  dir.write("taken/keep.txt", "mine");
  // A destination that already exists makes the export throw without writing into it.
  EXPECT_ANY_THROW(export_kit(*c, {sample_id(song, kick)}, dir.file("taken"), options));
  EXPECT_EQ(dir.read("taken/keep.txt"), "mine");
  EXPECT_FALSE(dir.exists("taken/samples"));
}

TEST_F(KitExport, FailurePartWayRemovesTheFolder) {
  const std::string dest = dir.file("broken");
  ExportOptions o = options;
  // The copy succeeds but leaves a file where the MIDI folder must go.
  o.copy_file = [&](const std::string& from, const std::string& to) {
    std::filesystem::copy_file(util::to_path(from), util::to_path(to));
    dir.write("broken/midi", "in the way");
  };
  EXPECT_ANY_THROW(export_kit(*c, {sample_id(song, kick), midi_id(song, 3, 2)}, dest, o));
  EXPECT_FALSE(dir.exists("broken"));
}

TEST_F(KitExport, CopyFailureSkipsAndNamesStayFree) {
  ExportOptions o = options;
  int calls = 0;
  o.copy_file = [&](const std::string& from, const std::string& to) {
    // Only the first copy, the picked kick.wav, fails; its message becomes the skip detail.
    if (calls++ == 0) throw std::runtime_error("disk full");
    std::filesystem::copy_file(util::to_path(from), util::to_path(to));
  };
  const ojson s = export_kit(*c, {sample_id(song, kick), midi_id(song, 1, 1)}, dir.file("copy"), o);
  // The failed copy gave its name back: the companion written afterwards takes kick.wav.
  EXPECT_EQ(files_of(s), (std::vector<std::string>{"midi/Kick.mid", "samples/kick.wav"}));
  EXPECT_EQ(s["skipped"][0]["reason"], "sample_copy_failed");
  EXPECT_EQ(s["skipped"][0]["detail"], "disk full");
  // The kick.wav that did get written is the companion that Kick.mid plays.
  EXPECT_TRUE(s["files"][1]["companion"].get<bool>());
}

TEST_F(KitExport, ReservedDeviceNamesAndNoCompanions) {
  // Windows makes no file called aux.wav; elsewhere a sample may carry such a name.
  std::string aux;
  try {
    aux = dir.write("Samples/Keys/aux.wav", "RIFF aux");
  } catch (const std::exception&) {
    aux.clear();
  }
  if (!aux.empty() && !util::file_exists(aux)) aux.clear();
  const std::string sample = aux.empty() ? kick : aux;
  const std::string con = testing::write_project(dir, "Beats/Device.flp", {{1, "CON", sample}}, {{1, "", {note(0, 1, 60)}}});
  // All three projects are listed, since a complete build prunes any project left out.
  build_index(*c, {song, other, con}, {}, {.batch_sleep = 0});
  ExportOptions o = options;
  // With channel samples off no companion is added, and a MIDI file lists no samples even when its
  // pattern's sample is picked.
  o.include_channel_samples = false;
  const ojson s = export_kit(*c, {midi_id(con, 1, 1), sample_id(con, sample)}, dir.file("reserved"), o);
  // Reserved device names gain a trailing underscore: CON becomes CON_ and aux becomes aux_.
  EXPECT_EQ(files_of(s), (std::vector<std::string>{"midi/CON_.mid", aux.empty() ? "samples/kick.wav" : "samples/aux_.wav"}));
  EXPECT_TRUE(dir.exists("reserved/midi/CON_.mid"));
  EXPECT_EQ(s["files"][0]["samples"], ojson::array());
  EXPECT_EQ(s["companion_sample_count"], 0);
}

}  // namespace
}  // namespace wrenly::crumbs
