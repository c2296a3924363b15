// Kit export and FL Studio's browser state through HTTP.
#include "routes_fixture.h"

#include "util/fs.h"

namespace wrenly::crumbs::testing {
namespace {

using test::TestApp;

class CrumbsExport : public CrumbsRoutes {
 protected:
  // The active kit "drums" holds one MIDI item and one sample from the fixture's song; "empty" has
  // no items.
  void SetUp() override {
    CrumbsRoutes::SetUp();
    out = app.dir().mkdir("Out");
    put("/api/crumbs/kits",
        Json{{"active_kit_id", "drums"},
             {"kits", {{{"id", "drums"}, {"name", "My kit"}, {"items", {midi_id(song, 3, 2), sample_id(song, kick)}}},
                       {{"id", "empty"}, {"name", "Empty"}}}}}
            .dump());
  }
  void TearDown() override {
    // Clears the registry hook so that later tests do not see the fake registry.
    set_registry_access_for_tests({});
    CrumbsRoutes::TearDown();
  }
  std::string out;
};

TEST_F(CrumbsExport, ExportsTheActiveKitAndSuggestsAFreeName) {
  // No kit_id is given, so the active kit is exported.
  web::Response res = app.post("/api/crumbs/export", {{"output_dir", out}});
  Json r = TestApp::json(res);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(r["ok"].get<bool>());
  EXPECT_EQ(r["kit_id"], "drums");
  EXPECT_EQ(r["kit_name"], "My kit");
  EXPECT_EQ(r["target"], "folder");
  EXPECT_EQ(r["pack_name"], "My kit");
  EXPECT_EQ(r["output_path"], app.dir().file("Out/My kit"));
  // Two kit files are counted, although manifest.json and SOURCES.txt are written beside them.
  EXPECT_EQ(r["file_count"], 2);
  EXPECT_FALSE(r.contains("files"));
  EXPECT_EQ(r["version"], app::APP_VERSION);
  EXPECT_EQ(r["created_at"].get<std::string>().back(), 'Z');
  EXPECT_TRUE(app.dir().exists("Out/My kit/midi/Lead.mid"));
  EXPECT_TRUE(app.dir().exists("Out/My kit/samples/Kick.wav"));
  EXPECT_TRUE(app.dir().exists("Out/My kit/manifest.json"));
  EXPECT_TRUE(app.dir().exists("Out/My kit/SOURCES.txt"));

  // The same name a second time is refused with 409 and a suggested free name.
  res = app.post("/api/crumbs/export", {{"output_dir", out}});
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(TestApp::json(res), (Json{{"ok", false},
                                      {"code", "name_exists"},
                                      {"error", "A file or folder called My kit already exists in the destination."},
                                      {"existing_path", app.dir().file("Out/My kit")},
                                      {"suggested_name", "My kit (2)"}}));
  // A plain file with the suggested name also blocks it, so the suggestion moves on to "(3)".
  app.dir().write("Out/My kit (2)", "a file counts too");
  EXPECT_EQ(TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}}))["suggested_name"], "My kit (3)");
  r = TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}, {"name", "My kit (3)"}}));
  EXPECT_EQ(r["output_path"], app.dir().file("Out/My kit (3)"));
}

TEST_F(CrumbsExport, PackNamesAreCleaned) {
  Json r = TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}, {"name", "con"}}));
  // A reserved device name gains an underscore.
  EXPECT_EQ(r["pack_name"], "con_");
  r = TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}, {"name", " ?* "}, {"kit_id", "drums"}}));
  EXPECT_EQ(r["pack_name"], "Crumbs Pack") << "a name that cleans to nothing";
  r = TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}, {"name", "   "}}));
  EXPECT_EQ(r["pack_name"], "My kit") << "no name: the kit's";
  r = TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}, {"name", "Beats: 2025/Best"}}));
  // The colon is dropped and the slash becomes a space, so the name cannot reach a subfolder.
  EXPECT_EQ(r["output_path"], app.dir().file("Out/Beats 2025 Best"));
}

TEST_F(CrumbsExport, Refusals) {
  struct Case {
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {{{"kit_id", "empty"}}, 400, "kit_empty"},
      {{{"output_dir", out + "/missing"}}, 404, "Destination folder does not exist."},
      {{{"output_dir", app.dir().write("a-file", "x")}}, 404, "Destination folder does not exist."},
  };
  // The empty kit is refused without any output_dir in its body.
  for (const Case& c : cases) {
    const web::Response res = app.post("/api/crumbs/export", c.body);
    EXPECT_EQ(res.status, c.status) << c.body.dump();
    EXPECT_EQ(TestApp::json(res)["error"], c.error) << c.body.dump();
  }
  // Every crumb gone: 409 with the skips, and no folder left behind.
  std::filesystem::remove(util::to_path(song));
  std::filesystem::remove(util::to_path(kick));
  const web::Response res = app.post("/api/crumbs/export", {{"output_dir", out}});
  EXPECT_EQ(res.status, 409);
  const Json r = TestApp::json(res);
  EXPECT_EQ(r["error"], "no_files");
  // One skip for each of the kit's two items.
  EXPECT_EQ(r["skipped"].size(), 2u);
  EXPECT_FALSE(app.dir().exists("Out/My kit"));
  std::filesystem::remove(util::to_path(app::paths().crumbs_index_file));
  // With the index file gone, the error is index_missing instead.
  EXPECT_EQ(TestApp::json(app.post("/api/crumbs/export", {{"output_dir", out}}))["error"], "index_missing");
}

TEST_F(CrumbsExport, FlBrowserTargetUsesTheExportRootAndReadsRegistration) {
  const std::string root = app.dir().file("Exports/Wrenly Crumbs");
  app.set_config({{"crumbs_export_dir", root}});
  // The first function lists a key's subkeys and the second a key's values; "Shared" is left out
  // of the answered fl_versions.
  set_registry_access_for_tests(
      {[](const std::string& key) {
         return key == "Software\\Image-Line" ? std::vector<std::string>{"FL Studio 21", "Shared", "fl studio 20"}
                                              : std::vector<std::string>{};
       },
       [root](const std::string& key) {
         if (key == "Software\\Image-Line\\FL Studio 21\\Search paths")
           return std::vector<platform::RegistryValue>{{"0", "\"/elsewhere\""}, {"1", "\"" + root + "/\",\"Wrenly\""}};
         if (key == "Software\\Image-Line\\fl studio 20\\Search paths")
           return std::vector<platform::RegistryValue>{{"0", "/other, alias"}};
         return std::vector<platform::RegistryValue>{};
       }});
  Json state = TestApp::json(app.get("/api/crumbs/fl_browser"));
  // exists is false because the export root has not been created yet.
  EXPECT_EQ(state, (Json{{"ok", true}, {"export_dir", root}, {"exists", false}, {"registered", true},
                         {"registered_in", {"FL Studio 21"}}, {"fl_versions", {"FL Studio 21", "fl studio 20"}}}));

  // The target is trimmed and lower-cased. This target writes under the export root even though
  // output_dir is given, and creating it makes exists true.
  const Json r = TestApp::json(app.post("/api/crumbs/export", {{"target", " FL_Browser "}, {"output_dir", out}}));
  EXPECT_EQ(r["target"], "fl_browser");
  EXPECT_EQ(r["output_path"], app.dir().file("Exports/Wrenly Crumbs/My kit"));
  EXPECT_TRUE(r["fl_browser"]["exists"].get<bool>());
  EXPECT_TRUE(r["fl_browser"]["registered"].get<bool>());
  // Without an output folder a plain export goes to the export root too.
  EXPECT_EQ(TestApp::json(app.post("/api/crumbs/export", {{"name", "Second"}}))["output_path"],
            app.dir().file("Exports/Wrenly Crumbs/Second"));
}

}  // namespace
}  // namespace wrenly::crumbs::testing
