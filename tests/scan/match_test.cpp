/*
 * Tests how an audio file is scored as a possible render of a project. score_audio_match takes the
 * project's name forms, the audio's metadata, the project folder and an optional project time, and
 * returns a score, a verdict and a label. score_audio_match_at_least must give the same answer, or
 * none at all when the result falls below AUDIO_KEEP_SCORE. The other tests check the
 * name-evidence rules on token lists, AudioMeta built from disk and from parts, stem and extension
 * splitting, export entries and their JSON form, and the same-song check on a core name and a
 * folder tree.
 */
#include "scan/match.h"

#include "scan/beat_row.h"

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wrenly::scan {
namespace {

// Project time that every case starts from; audio times are moved away from it in whole days.
constexpr double kProjMtime = 1.7e9;
// The project's folder; audio_named places audio here when same_folder is true.
const std::string kProjFolder = "/lib/projects/night";
// Not inside kProjFolder's tree, so audio placed here gets no same-folder credit: "Dune"/"Dune
// Sketch" scores 111.8 in the project folder but only 28.2 here.
const std::string kOtherFolder = "/exports/renders";

// Builds a 3 MiB .wav whose path and resolved path are identical, as are its folder and resolved
// folder. The default mtime equals the project time, which gives a zero-day gap.
AudioMeta audio_named(const std::string& stem, bool same_folder, double mtime = kProjMtime) {
  const std::string& folder = same_folder ? kProjFolder : kOtherFolder;
  return make_audio_meta(folder + "/" + stem + ".wav", folder, folder + "/" + stem + ".wav", folder, stem + ".wav",
                         1048576 * 3, mtime);
}

// One expected outcome. An empty days_apart means no project time is passed at all, which differs
// from a gap of zero days.
struct ScoreCase {
  const char* project;
  const char* audio;
  bool same_folder;
  std::optional<double> days_apart;  // none: project time unknown
  double score;
  bool matched;
  const char* label;
};

// Scores are compared with EXPECT_DOUBLE_EQ, so any change to a weight or band shows up here as a
// failure. The same name pair can flip verdict on folder alone, as the two Dune rows show.
TEST(ScoreAudioMatch, ScoreTable) {
  const ScoreCase cases[] = {
      // The documented table.
      {"Night Shift v2", "Night Shift v2", true, 0, 144.0, true, "exact"},
      {"Night Shift v2", "Night Shift v3", true, 0, 120.0, false, "different version render"},
      {"Nova - Ember", "Nova - Tides", true, 0, 28.2, false, "shared artist/prefix only"},
      {"Harbor 140 Gm", "Velvet 140 Gm", true, 0, 29.8, false, "weak name evidence"},
      {"Dune", "Dune Sketch", true, 0, 111.8, true, "strong"},
      {"Dune", "Dune Sketch", false, 0, 28.2, false, "weak name evidence"},
      {"Ember", "Ember - Cold Lights", false, 0, 89.3, true, "possible"},
      {"Midnight Drive", "Midnight Drive (Master)", false, 30, 106.0, true, "strong"},
      {"Cafe Noir", "Caf\u00e9 Noir [prod. Lumen]", false, 90, 120.0, true, "exact"},
      {"Sunday Tape", "Sunday Tapes", false, 0, 103.7, true, "strong"},
      // Every verdict band, date band and rule besides.
      {"Velvet Rain", "Velvet Rain Sketch 2", false, 10, 109.2, true, "strong"},
      {"Golden Hour", "Hour Golden", false, 100, 80.4, true, "possible"},
      {"Golden Hour", "Golden Hours Remix Extended", false, 100, 20.0, false, "shared artist/prefix only"},
      {"Golden Hour", "Golden Hour Extra Long Alt Take", false, std::nullopt, 82.9, true, "possible"},
      {"Lumen Type Beat", "Nova Type Beat", false, 0, 30.7, false, "weak name evidence"},
      {"Lumen Type Beat", "Nova Type Beat", true, 0, 34.7, false, "weak name evidence"},
      {"Blue", "Blue Moon Tape", true, 5, 27.7, false, "weak name evidence"},
      {"Mix 2", "Mix 2", false, 0, 130.0, true, "exact"},
      {"Night Shift", "Night Shift v2", true, 0, 135.4, true, "exact"},
      {"Glow 4 Master", "Glow 5", false, 0, 106.0, false, "different version render"},
      {"Ember", "Ember", false, std::nullopt, 120.0, true, "exact"},
      {"Stars Align", "Align Stars Together", false, 3, 75.2, false, "no project match"},
      {"Dusk", "Dusk Intro Demo", true, 1, 113.8, true, "strong"},
      {"Golden", "Golden Alpha Bravo Charlie Delta Echo Foxtrot", false, 100, 61.1, false, "no project match"},
      {"Golden", "Golden Alpha Bravo Charlie Delta Echo Foxtrot Hotel India Juliet Kilo Lima Mike November", false,
       100, 51.7, false, "other"},
      {"Amber", "Amber x Lumen x Nova x Kai x Rex x Ola x Bo x Li x Ty", false, std::nullopt, 55.7, false, "other"},
      {"Quiet Storm", "Loud Fire", true, 0, 12.6, false, "no shared project tokens"},
      // Names that state different tempos or versions are different beats or takes.
      {"hard drill type beat 145bpm", "hard drill type beat 160bpm v2", true, 0, 109.0, false, "different tempo"},
      {"Orbit 140 bpm", "Orbit 150bpm", true, 0, 96.2, false, "different tempo"},
      {"Orbit 140 bpm", "Orbit 140bpm (Master)", true, 0, 128.0, true, "exact"},
      {"Lagoon v2 drums", "Lagoon v3 drums", true, 0, 120.0, false, "different version render"},
      {"Lagoon", "Lagoon v3", true, 0, 128.6, true, "exact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.project) + " | " + c.audio);
    // The audio is placed days_apart later; for example, 30 days gives kProjMtime + 2,592,000.
    // With no days_apart, the audio keeps kProjMtime and only the missing project time matters.
    const double audio_mtime = kProjMtime + (c.days_apart ? *c.days_apart : 0) * 86400.0;
    AudioMeta audio = audio_named(c.audio, c.same_folder, audio_mtime);
    NameForms proj = make_name_forms(c.project);
    std::optional<double> proj_mtime;
    // The project time is set only when the case gives a gap; otherwise proj_mtime stays empty and
    // reaches the scorer as unknown.
    if (c.days_apart) proj_mtime = kProjMtime;
    MatchResult r = score_audio_match(proj, audio, kProjFolder, proj_mtime);
    EXPECT_DOUBLE_EQ(r.score, c.score);
    EXPECT_EQ(r.matched, c.matched);
    EXPECT_EQ(r.label, c.label);

    // The bounded form agrees wherever it answers, and answers whenever the file would be kept.
    ScoreCounters counters;
    // With AUDIO_KEEP_SCORE as the floor, the bounded form may stop early; counters records each
    // pair it drops.
    auto bounded = score_audio_match_at_least(proj, audio, kProjFolder, proj_mtime, AUDIO_KEEP_SCORE, &counters);
    // A pair that reaches the floor or is matched must get an answer identical in score, verdict
    // and label. Every other pair must get none and count exactly one prune.
    if (c.score >= AUDIO_KEEP_SCORE || c.matched) {
      ASSERT_TRUE(bounded.has_value());
      EXPECT_DOUBLE_EQ(bounded->score, r.score);
      EXPECT_EQ(bounded->matched, r.matched);
      EXPECT_EQ(bounded->label, r.label);
    } else {
      EXPECT_FALSE(bounded.has_value());
      EXPECT_EQ(counters.pruned, 1u);
    }
  }
}

// Crosses each of the 39 names with each other, in both folders and at 0, 20 and 90 days. That
// makes 9126 comparisons, each checking that the bounded form only ever drops results the full
// form would not keep.
TEST(ScoreAudioMatch, BoundedScoringNeverChangesAResult) {
  // Every pair of a small library, in and out of the project's folder, near and far in time.
  const std::vector<std::string> names = {
      "Night Shift v2", "Night Shift v3", "Night Shift", "Night Shift (Master)", "Nova - Ember", "Nova - Tides",
      "Harbor 140 Gm", "Velvet 140 Gm", "Dark Type Beat 140", "Dark Type Beat 150 Ebm", "Summer Type Beat",
      "Summer Nights", "Summer Nights 2", "Dune", "Dune Sketch", "Dunes", "Sunday Tape", "Sunday Tapes",
      "Ember - Cold Lights", "Cold Lights", "Midnight Drive", "Midnight Drive Final Mix", "Cafe Noir", "Caf\u00e9 Noir",
      "07", "Mix 2", "Beat 1", "Beat 12", "Glow 4 Master", "Glow 5", "prod beat", "prod beats",
      "Stars Align", "Align Stars Together", "Trap Soul Type Beat (prod. Kai)", "Soul Trap", "a", "ab", "abc"};
  // Name forms are built once per project name and reused for every audio name.
  std::vector<NameForms> forms;
  for (const auto& n : names) forms.push_back(make_name_forms(n));
  size_t pruned = 0, kept = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const auto& audio_name : names) {
      for (bool same : {false, true}) {
        for (double days : {0.0, 20.0, 90.0}) {
          AudioMeta audio = audio_named(audio_name, same, kProjMtime + days * 86400.0);
          MatchResult full = score_audio_match(forms[i], audio, kProjFolder, kProjMtime);
          auto bounded = score_audio_match_at_least(forms[i], audio, kProjFolder, kProjMtime, AUDIO_KEEP_SCORE);
          SCOPED_TRACE(names[i] + " | " + audio_name);
          // An empty bounded answer is allowed only when the full result is below the floor and
          // not matched.
          if (!bounded) {
            EXPECT_LT(full.score, AUDIO_KEEP_SCORE);
            EXPECT_FALSE(full.matched);
            ++pruned;
          } else {
            EXPECT_DOUBLE_EQ(bounded->score, full.score);
            EXPECT_EQ(bounded->matched, full.matched);
            EXPECT_EQ(bounded->label, full.label);
            ++kept;
          }
        }
      }
    }
  }
  // Both branches must occur, so that the check exercises both pruning and keeping.
  EXPECT_GT(pruned, 0u);
  EXPECT_GT(kept, 0u);
}

// The short overload takes a project name, a project file path and a folder, and reads the
// project's time from disk.
TEST(ScoreAudioMatch, ConvenienceFormReadsProjectTimeAndFolder) {
  test::TempDir dir;
  const std::string proj = dir.write("p/Dune.flp", "x", kProjMtime);
  const std::string folder = util::dir_name(proj);
  // The audio's folder fields use the resolved form of the project folder, so they compare equal
  // to the folder the scorer resolves even if the temp path resolves differently.
  const std::string real_folder = util::resolve_path(folder);
  AudioMeta near = make_audio_meta(real_folder + "/Dune Sketch.wav", real_folder, real_folder + "/Dune Sketch.wav",
                                   real_folder, "Dune Sketch.wav", 10, kProjMtime);
  // Same folder and same day: the documented 111.8.
  MatchResult r = score_audio_match("Dune", proj, folder, near);
  EXPECT_DOUBLE_EQ(r.score, 111.8);
  // A project that cannot be stat-ed gives no date bonus.
  MatchResult no_date = score_audio_match("Dune", dir.file("p/missing.flp"), folder, near);
  EXPECT_DOUBLE_EQ(no_date.score, 101.8);
  // Handed-in forms, folder and time win over the disk.
  NameForms forms = make_name_forms("Dune");
  // The trailing arguments (resolved folder, name forms and time) take precedence. The name
  // "ignored", the empty path and "/elsewhere" would not reproduce 111.8 on their own.
  MatchResult handed = score_audio_match("ignored", "", "/elsewhere", near, real_folder, &forms, kProjMtime);
  EXPECT_DOUBLE_EQ(handed.score, 111.8);
}

// Calls audio_match_evidence directly with token lists, two optional joined strings and a
// same-folder flag. Most cases leave the strings empty, so only the tokens and the flag decide.
TEST(AudioMatchEvidence, Rules) {
  struct Case {
    std::vector<std::string> p, a;
    std::string pc, ac;
    bool folder;
    bool has;
    const char* reason;
  } cases[] = {
      {{"night"}, {"day"}, "night", "day", true, false, "no shared project tokens"},
      {{"night", "shift"}, {"night", "shift"}, "night shift", "night shift", false, true, "same normalised title"},
      {{"sunday", "tape"}, {"sunday", "tapes"}, "sunday tape", "sunday tapes", false, true, "very similar title"},
      {{"cold", "lights", "x"}, {"ember", "cold", "lights"}, "", "", false, true, "multiple shared title tokens"},
      {{"nova", "ember"}, {"nova", "tides"}, "", "", false, false, "shared artist/prefix only"},
      {{"nova"}, {"nova", "tides"}, "", "", false, false, "weak name evidence"},
      {{"ember"}, {"ember", "cold"}, "", "", false, true, "shared distinctive title token"},
      {{"dune"}, {"dune", "sketch"}, "", "", true, true, "same folder single-token project"},
      {{"dune"}, {"dune", "sketch", "tape"}, "", "", true, false, "weak name evidence"},        // two extras
      {{"dune"}, {"dune", "type", "beat", "140"}, "", "", true, true, "same folder single-token project"},  // generic extras
      {{"duo"}, {"duo", "x"}, "", "", true, false, "weak name evidence"},                       // anchor too short
      {{"beat", "gm"}, {"beat", "gm", "x"}, "", "", false, false, "weak name evidence"},        // only generic tokens
      {{"", "night"}, {"night", ""}, "", "", false, true, "shared distinctive title token"},    // empty tokens dropped
  };
  // Each case checks both whether there is evidence and the reason string given for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Evidence e = audio_match_evidence(c.p, c.a, c.pc, c.ac, c.folder);
    EXPECT_EQ(e.has, c.has);
    EXPECT_EQ(e.reason, c.reason);
  }
}

// The file holds 3·1048576 + 60000 bytes, which is about 3.057 MiB and is reported rounded as 3.1.
TEST(AudioMeta, FromPathAndVanishedFile) {
  test::TempDir dir;
  const std::string path = dir.write("Exports/Night Shift v2 (Master).WAV", std::string(3 * 1048576 + 60000, 'x'),
                                     1.6e9);
  std::optional<AudioMeta> m = audio_meta_from_path(path);
  ASSERT_TRUE(m.has_value());
  // The filename and stem keep the original case, including ".WAV"; only the normalised forms are
  // lowercased.
  EXPECT_EQ(m->filename(), "Night Shift v2 (Master).WAV");
  EXPECT_EQ(m->stem, "Night Shift v2 (Master)");
  EXPECT_EQ(m->folder, util::dir_name(path));
  EXPECT_EQ(m->realpath(), util::resolve_path(path));
  EXPECT_EQ(m->folder_realpath, util::resolve_path(util::dir_name(path)));
  // In the normalised name, "v2" is split into "v 2" and the bracket word is kept. The core and
  // the tokens stop before the version number, which is stored separately as trailing_version.
  EXPECT_EQ(m->name_norm(), "night shift v 2 master");
  EXPECT_EQ(m->name_core(), "night shift v");
  EXPECT_EQ(m->tokens(), (std::vector<std::string>{"night", "shift", "v"}));
  EXPECT_DOUBLE_EQ(m->modified(), 1.6e9);
  EXPECT_DOUBLE_EQ(m->size_mb(), 3.1);
  EXPECT_EQ(m->forms.trailing_version, 2);

  // A path that no longer exists gives no metadata and no export entry, and so does an empty path.
  EXPECT_FALSE(audio_meta_from_path(dir.file("Exports/gone.wav")).has_value());
  EXPECT_FALSE(make_rendrel_export_entry(dir.file("Exports/gone.wav")).has_value());
  EXPECT_FALSE(make_rendrel_export_entry("").has_value());

  // An entry from make_rendrel_export_entry is always matched, with the fixed score 999.0 and the
  // label and source "rendrel", whatever its name.
  std::optional<ExportEntry> rd = make_rendrel_export_entry(path);
  ASSERT_TRUE(rd.has_value());
  EXPECT_TRUE(rd->matched);
  EXPECT_EQ(rd->match_label, "rendrel");
  EXPECT_DOUBLE_EQ(rd->match_score, 999.0);
  EXPECT_EQ(rd->source_type, "rendrel");
  EXPECT_FALSE(rd->is_version_render);
  EXPECT_EQ(rd->ext(), ".wav");
}

// Splitting happens at the last dot, except that a name starting with its only dot has no
// extension. A trailing dot gives the extension ".".
TEST(AudioMeta, StemAndExtension) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {{"a.wav", "a", ".wav"}, {"a.b.mp3", "a.b", ".mp3"}, {".wav", ".wav", ""},
               {"..x.wav", "..x", ".wav"}, {"noext", "noext", ""}, {"a.", "a", "."}};
  for (const auto& c : cases) {
    EXPECT_EQ(split_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(split_ext(c.name), c.ext) << c.name;
  }
}

TEST(ExportEntry, BuildAndJsonRoundTrip) {
  // The resolved path is empty here, which exercises the fallback checked below.
  AudioMeta a = make_audio_meta("/x/Song.MP3", "/x", "", "/x", "Song.MP3", 524288, 1.5e9);
  ExportEntry e = make_export_entry(a, true, LABEL_STRONG, 101.5, "local");
  EXPECT_EQ(e.realpath(), "/x/Song.MP3");  // no resolved path: the path stands in
  EXPECT_EQ(e.ext(), ".mp3");
  // 524288 bytes is exactly half of 1048576, so size_mb is 0.5.
  EXPECT_DOUBLE_EQ(e.size_mb(), 0.5);
  e.is_version_render = true;

  // The key order is part of the format: OrderedJson keeps insertion order, and the test fixes
  // that order.
  util::OrderedJson j = export_entry_to_json(e);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"filename", "path", "realpath", "size_mb", "modified", "ext", "matched",
                                            "match_label", "match_score", "source_type", "is_version_render"}));
  // Scores always print with a decimal part; a whole 999 is written as "999.0", not "999".
  EXPECT_EQ(util::dump(j["match_score"]), "101.5");
  EXPECT_EQ(util::dump(export_entry_to_json(make_export_entry(a, true, LABEL_LINKED, 999.0))["match_score"]), "999.0");

  // Reads the entry back through dumped text, just as a stored index would be read.
  ExportEntry back = export_entry_from_json(util::Json::parse(util::dump(j)));
  EXPECT_EQ(back.filename(), e.filename());
  EXPECT_EQ(back.realpath(), e.realpath());
  EXPECT_DOUBLE_EQ(back.match_score, e.match_score);
  EXPECT_EQ(back.match_label, e.match_label);
  EXPECT_TRUE(back.matched);
  EXPECT_TRUE(back.is_version_render);

  // Mistyped fields take their defaults instead of throwing.
  ExportEntry bad = export_entry_from_json(util::Json::parse(R"({"filename": 3, "match_score": "x", "matched": 1})"));
  EXPECT_EQ(bad.filename(), "");
  EXPECT_DOUBLE_EQ(bad.match_score, 0.0);
  EXPECT_TRUE(bad.matched);
}

// The audio counts as the same song when its name reduces to the project's core name and its
// folder lies in the project folder or below it.
TEST(SameSongRender, CoreNameAndFolderTree) {
  // Test audio with a size of 1 byte and a time of 0, so neither affects the check.
  auto audio_in = [](const std::string& stem, const std::string& folder) {
    return make_audio_meta(folder + "/" + stem + ".wav", folder, folder + "/" + stem + ".wav", folder, stem + ".wav",
                           1, 0);
  };
  // proj_core is passed as given, so the cases can check trimming and the empty-core fallback.
  struct Case {
    const char* stem;
    const char* audio_folder;
    const char* proj_core;
    const char* proj_folder;
    bool same;
  } cases[] = {
      {"Night Shift v2 (Master)", "/lib/ns", "night shift v", "/lib/ns", true},
      {"Night Shift v2", "/lib/ns/Renders", "night shift v", "/lib/ns", true},
      {"Night Shift v2", "/lib/ns2", "night shift v", "/lib/ns", false},      // sibling with a shared prefix
      {"Night Shift v2", "/exports", "night shift v", "/lib/ns", false},      // another tree
      {"Other Song", "/lib/ns", "night shift v", "/lib/ns", false},           // another song
      {"07", "/lib/ns", "07", "/lib/ns", true},                               // empty core: the loose name
      {"Night Shift", "/lib/ns", " night shift ", "/lib/ns", true},           // trimmed
      {"Night Shift", "", "night shift", "/lib/ns", false},
      {"Night Shift", "/music/x", "night shift", "/", true},                  // a root folder
  };
  // Cases to note: "/lib/ns2" is not inside "/lib/ns" despite the shared text, a "Renders"
  // subfolder counts as inside, an empty audio folder never matches, and the root "/" holds every
  // folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stem) + " in " + c.audio_folder);
    EXPECT_EQ(is_same_song_render(audio_in(c.stem, c.audio_folder), c.proj_core, c.proj_folder), c.same);
  }
}

}  // namespace
}  // namespace wrenly::scan
