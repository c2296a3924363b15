// The real program with a small Crumbs index: Beats/Song.flp (a Kick sample channel, a synth
// Lead and a Snare, three patterns) and Beats/Other.flp, indexed into the app's index file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "crumbs/downloads.h"
#include "crumbs/service.h"
#include "crumbs_core/index.h"
#include "fixtures.h"
#include "support/test_app.h"
#include "util/app.h"

namespace wrenly::crumbs::testing {

using util::Json;

class CrumbsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    crumbs_module();  // the program's path keys and override loader, as the routes use them
    kick = app.dir().write("Samples/Drums/Kick.wav", "RIFF kick", 1'600'000'000);
    snare = app.dir().write("Samples/Drums/Snare.aif", "FORM snare");
    song = write_project(app.dir(), "Beats/Song.flp", {{1, "Kick", kick}, {2, "Lead", ""}, {3, "Snare", snare}},
                         {{1, "Beat", {note(0, 1, 60, 0), note(96, 3, 62, 0)}},
                          {3, "", {note(0, 2, 72, 96, 110), note(96, 2, 74, 48, 0), note(96, 2, 79, 96, 90)}}});
    other = write_project(app.dir(), "Beats/Other.flp", {{1, "Kick", kick}}, {{1, "", {note(0, 1, 60, 0)}}});
    rebuild();
    set_crumbs_stage_dir_for_tests(app.dir().file("stage"));
  }
  void TearDown() override { set_crumbs_stage_dir_for_tests(""); }

  void rebuild(std::vector<std::string> paths = {}) {
    if (paths.empty()) paths = {song, other};
    auto c = open_index(app::paths().crumbs_index_file, app::APP_VERSION);
    build_index(*c, paths, {}, {.batch_sleep = 0});
  }

  // The row id of a crumb by name and kind (the first one).
  int64_t crumb_id(const std::string& name, const std::string& kind, const std::string& project = "") {
    auto c = open_index(app::paths().crumbs_index_file, app::APP_VERSION);
    auto st = c->db.prepare(
        "SELECT c.id FROM crumb c JOIN project p ON p.project_key = c.project_key "
        "WHERE c.name = ? AND c.kind = ? AND p.path LIKE ? ORDER BY c.id");
    st.bind(1, name).bind(2, kind).bind(3, "%" + project);
    return st.step() ? st.column_int(0) : 0;
  }

  static Json midi_id(const std::string& project, int64_t pattern, std::optional<int64_t> channel) {
    Json id = {{"project_key", project}, {"kind", "midi"}, {"pattern_iid", pattern}, {"scope", channel ? "channel" : "pattern"}};
    if (channel) id["rack_channel"] = *channel;
    return id;
  }
  static Json sample_id(const std::string& project, const std::string& file) {
    return {{"project_key", project}, {"kind", "sample"}, {"resolved_path", file}};
  }

  web::Response put(const std::string& path, const std::string& body) {
    web::Request r;
    r.method = "PUT";
    r.path = path;
    r.body = body;
    r.headers.emplace_back("Content-Type", "application/json");
    return app.request(r);
  }

  test::TestApp app;
  std::string kick, snare, song, other;
};

}  // namespace wrenly::crumbs::testing
