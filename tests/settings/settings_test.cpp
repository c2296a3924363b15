/*
 * Calls the settings functions directly: normalize_config, normalise_exclude_patterns,
 * load_config, save_config, rendrel_config_defaults and current_install_id. TestApp provides a
 * temporary data folder with its own config.json, and LogCapture records the log lines these
 * functions write. Both the inputs and the expected values go through parse, so each check
 * compares Config values, not text.
 */
#include "settings/settings.h"

#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"

#include <gtest/gtest.h>

namespace wrenly::settings {
namespace {

using test::LogCapture;
using test::TestApp;

// Inputs include NaN, Infinity and 1e400, which this parser is expected to accept.
Config parse(const char* text) { return util::parse_stored_json(text); }

// Each row gives a stored object, a key, and that key's value after normalising.
TEST(NormalizeConfig, EveryKeyGetsItsTypeAndRange) {
  struct Case {
    const char* input;   // a settings object
    const char* key;
    const char* expect;  // the normalised value as JSON
  } cases[] = {
      {R"({})", "config_version", "1"},
      {R"({"config_version": 7})", "config_version", "1"},
      {R"({"beats_root": "  /music  "})", "beats_root", R"("/music")"},
      {R"({"beats_root": null})", "beats_root", R"("")"},
      {R"({"beats_root": 12})", "beats_root", R"("12")"},
      {R"({"extra_beats_folders": [" /a ", "/a/", "", null, "/b"]})", "extra_beats_folders", R"(["/a", "/b"])"},
      {R"({"beats_folders": ["/legacy"]})", "extra_beats_folders", R"(["/legacy"])"},
      {R"({"extra_beats_folders": null, "beats_folders": ["/legacy"]})", "extra_beats_folders", R"(["/legacy"])"},
      {R"({"extra_beats_folders": [], "beats_folders": ["/legacy"]})", "extra_beats_folders", "[]"},
      {R"({"export_folders": "not a list"})", "export_folders", "[]"},
      {R"({"rendrel_timeout_seconds": "90.7"})", "rendrel_timeout_seconds", "300"},
      {R"({"rendrel_timeout_seconds": 99999})", "rendrel_timeout_seconds", "21600"},
      {R"({"rendrel_timeout_seconds": true})", "rendrel_timeout_seconds", "300"},
      {R"({"rendrel_timeout_seconds": "abc"})", "rendrel_timeout_seconds", "2700"},
      {R"({"rendrel_timeout_seconds": " 3600 "})", "rendrel_timeout_seconds", "3600"},
      {R"({"rendrel_timeout_seconds": 1e400})", "rendrel_timeout_seconds", "2700"},
      {R"({"rendrel_timeout_seconds": NaN, "beats_root": "kept"})", "rendrel_timeout_seconds", "2700"},
      {R"({"rendrel_timeout_seconds": -Infinity, "beats_root": "kept"})", "beats_root", R"("kept")"},
      {R"({"rendrel_format": "MP3 "})", "rendrel_format", R"("mp3")"},
      {R"({"rendrel_format": "flac"})", "rendrel_format", R"("flac")"},
      {R"({"rendrel_format": 0})", "rendrel_format", R"("wav")"},
      {R"({"rendrel_collision_policy": "Replace"})", "rendrel_collision_policy", R"("replace")"},
      {R"({"rendrel_collision_policy": "merge"})", "rendrel_collision_policy", R"("new")"},
      {R"({"rendrel_render_mode": "MANUAL"})", "rendrel_render_mode", R"("manual")"},
      {R"({"rendrel_render_mode": "later"})", "rendrel_render_mode", R"("auto")"},
      {R"({"rendrel_low_priority": true})", "rendrel_low_priority", "false"},
      {R"({"crumbs_enabled": 0})", "crumbs_enabled", "false"},
      {R"({})", "crumbs_enabled", "true"},
      {R"({"first_time_hints_seen": "yes"})", "first_time_hints_seen", "true"},
      {R"({"exclude_duplicates_from_progress": false})", "exclude_duplicates_from_progress", "true"},
      {R"({"exclude_duplicates_from_progress": false, "progress_counting_default_version": "1.5.0"})",
       "exclude_duplicates_from_progress", "false"},
      {R"({"progress_counting_default_version": "  "})", "progress_counting_default_version", R"("1.6.3")"},
      {R"({"scan_exclude_patterns": ["(", "stems", "stems", " x ", ""]})", "scan_exclude_patterns",
       R"(["stems", "x"])"},
      {R"({"update_check_skip_version": " 1.7.0 "})", "update_check_skip_version", R"("1.7.0")"},
  };
  for (auto& c : cases) {
    Config out = normalize_config(parse(c.input));
    // On failure, the input object is printed with the message.
    EXPECT_EQ(out[c.key], parse(c.expect)) << c.input;
  }
}

// Keys present in the input keep their order, whether known or unknown, and known keys that are
// missing are appended in table order.
TEST(NormalizeConfig, UnknownKeysKeepTheirPlaceAndMissingKeysFollowInTableOrder) {
  Config out = normalize_config(parse(R"({"zeta": 1, "beats_root": "/m", "alpha": {"x": 2}})"));
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(keys[0], "zeta");
  EXPECT_EQ(keys[1], "beats_root");
  EXPECT_EQ(keys[2], "alpha");
  EXPECT_EQ(keys[3], "config_version");
  EXPECT_EQ(keys[4], "extra_beats_folders");
  // An unknown nested object is passed through unchanged.
  EXPECT_EQ(out["alpha"], parse(R"({"x": 2})"));
}

TEST(NormalizeConfig, InvalidPatternIsLoggedOnce) {
  LogCapture log;
  normalise_exclude_patterns(parse(R"(["(", "ok"])"));
  // Each invalid entry is logged exactly once.
  EXPECT_EQ(log.count("Dropping invalid scan_exclude_patterns entry: '('"), 1u);
}

TEST(LoadConfig, BrokenOrForeignFilesFallBackToDefaults) {
  TestApp app;
  LogCapture log;
  const auto& p = app::paths();
  // A valid JSON array is not an object, so the whole file is replaced by defaults.
  app.dir().write("config.json", "[1, 2]");
  EXPECT_EQ(load_config()["beats_root"], "");
  EXPECT_TRUE(log.contains("Config file did not contain an object; resetting to defaults."));

  app.dir().write("config.json", "{not json");
  EXPECT_EQ(load_config()["crumbs_enabled"], true);
  EXPECT_TRUE(log.contains("Failed to read primary JSON file " + p.config_file));

  // A newer config_version is logged, but the file's values are still used.
  app.dir().write("config.json", R"({"config_version": 7, "beats_root": "/x"})");
  EXPECT_EQ(load_config()["beats_root"], "/x");
  EXPECT_TRUE(log.contains("config.json version 7 is newer than this build supports (1)"));
}

TEST(LoadConfig, ByteOrderMarkIsAccepted) {
  TestApp app;
  // The leading bytes are the UTF-8 byte order mark, which loading skips.
  app.dir().write("config.json", "\xEF\xBB\xBF{\"beats_root\": \"/bom\"}");
  EXPECT_EQ(load_config()["beats_root"], "/bom");
}

TEST(LoadConfig, LegacyFileIsCopiedToTheUserDataFolderOnce) {
  TestApp app;
  test::TempDir script;
  app::AppPaths p = app::paths();
  // The legacy file carries an unknown key, to show the copy keeps the whole object.
  p.legacy_config_files = {script.write("config.json", R"({"beats_root": "/old", "custom": 1})")};
  app::set_app_paths(p);
  // With the current file removed, loading has to fall back to the legacy file.
  std::remove(p.config_file.c_str());
  EXPECT_EQ(load_config()["beats_root"], "/old");
  ASSERT_TRUE(util::file_exists(p.config_file));
  // The legacy file is copied to the data folder, unknown key included.
  EXPECT_EQ(read_json_file(p.config_file)["custom"], 1);
}

TEST(SaveConfig, UnknownKeysSurviveAndNothingTemporaryRemains) {
  TestApp app;
  app.dir().write("config.json", R"({"future_feature": {"on": true}, "beats_root": "/m"})");
  Config cfg = load_config();
  cfg["beats_root"] = "/n";
  save_config(cfg);
  Config back = read_json_file(app::paths().config_file);
  EXPECT_EQ(back["future_feature"]["on"], true);
  EXPECT_EQ(back["beats_root"], "/n");
  // Saving keeps the first key first, so rewriting does not reorder the file.
  EXPECT_EQ(back.begin().key(), "future_feature");
  // The temporary file used for the atomic replace must be gone after the save.
  EXPECT_FALSE(app.dir().exists("wrenly_config_.tmp"));
  std::string text = app.dir().read("config.json");
  EXPECT_NE(text.find("\n  \"beats_root\""), std::string::npos);  // two-space indentation
}

TEST(SaveConfig, NonAsciiIsWrittenAsIs) {
  TestApp app;
  Config cfg = load_config();
  cfg["beats_root"] = "/música";
  save_config(cfg);
  EXPECT_NE(app.dir().read("config.json").find("/música"), std::string::npos);
}

TEST(RendrelDefaults, ReadFreshFromTheFile) {
  // The timeout of 10 is below the minimum, so it comes back as 300.
  TestApp app({{"rendrel_format", "MP3"}, {"rendrel_render_mode", "manual"}, {"rendrel_timeout_seconds", 10}});
  RendrelConfig r = rendrel_config_defaults();
  EXPECT_EQ(r.rendrel_format, "mp3");
  EXPECT_EQ(r.rendrel_render_mode, "manual");
  EXPECT_EQ(r.rendrel_timeout_seconds, 300);
  EXPECT_TRUE(r.rendrel_force_fl_background);
  // A new file value is seen on the next call, so the defaults are read fresh each time rather
  // than cached; "ogg" is unknown and becomes "wav".
  app.set_config({{"rendrel_format", "ogg"}});
  EXPECT_EQ(rendrel_config_defaults().rendrel_format, "wav");
}

TEST(InstallId, ChangesWithTheExecutable) {
  TestApp app;
  test::TempDir bin;
  app::AppPaths p = app::paths();
  // The executable is rewritten with different content and a different third argument to make a
  // second build.
  p.executable = bin.write("wrenly", "build one", 1600000000);
  app::set_app_paths(p);
  std::string first = current_install_id();
  EXPECT_EQ(first.size(), 16u);
  // The id stays the same while the file does.
  EXPECT_EQ(current_install_id(), first);
  bin.write("wrenly", "build two!", 1600000500);
  EXPECT_NE(current_install_id(), first);
}

}  // namespace
}  // namespace wrenly::settings
