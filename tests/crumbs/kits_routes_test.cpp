// Kits and overrides through HTTP.
#include "routes_fixture.h"

#include "crumbs/kits.h"
#include "library/library.h"
#include "util/fs.h"

namespace wrenly::crumbs::testing {
namespace {

using test::TestApp;

// Kit ids in the order the answer lists them.
Json kit_ids(const Json& answer) {
  Json ids = Json::array();
  for (const Json& k : answer["kits"]) ids.push_back(k["id"]);
  return ids;
}

TEST_F(CrumbsRoutes, KitStateNormalisation) {
  Json answer = TestApp::json(app.get("/api/crumbs/kits"));
  // With nothing stored, the state is a single default kit.
  EXPECT_EQ(answer["active_kit_id"], "kit-default");
  EXPECT_EQ(answer["kits"], Json::parse(R"([{"id":"kit-default","name":"My kit","items":[]}])"));

  // The list checks several cleanups. Punctuation is dropped and spaces become hyphens. A
  // non-object is discarded and a repeated id gains "-2". An id that cleans to nothing, or a
  // missing name, comes from the 1-based list position, so the fifth entry becomes "kit-5" and the
  // second is named "Kit 2". Names are trimmed and cut to 80 characters.
  Json kits = Json::array({{{"id", "My Kit!"}, {"name", "  Drums  "}}, {{"id", "a"}}, "not a kit", {{"id", "a"}},
                           {{"id", " ?? "}, {"name", std::string(90, 'n')}}});
  answer = TestApp::json(put("/api/crumbs/kits", Json{{"active_kit_id", "nope"}, {"kits", kits}}.dump()));
  EXPECT_EQ(kit_ids(answer), Json::parse(R"(["My-Kit","a","a-2","kit-5"])"));
  EXPECT_EQ(answer["kits"][0]["name"], "Drums");
  EXPECT_EQ(answer["kits"][1]["name"], "Kit 2");
  EXPECT_EQ(answer["kits"][3]["name"].get<std::string>().size(), 80u);
  // The unknown active id falls back to the first kit.
  EXPECT_EQ(answer["active_kit_id"], "My-Kit");
  EXPECT_EQ(kit_ids(TestApp::json(app.get("/api/crumbs/kits"))), kit_ids(answer)) << "what was answered was stored";

  // A 51st kit and a 501st item are dropped; invalid and repeated identities too.
  Json many = Json::array();
  for (int i = 0; i < 51; ++i) many.push_back({{"id", "k" + std::to_string(i)}});
  // The empty object and the repeated identity are dropped before the item cap applies.
  Json items = Json::array({Json::object(), midi_id(song, 1, 1), midi_id(song, 1, 1)});
  for (int i = 0; i < 600; ++i) items.push_back(midi_id(song, 100 + i, 1));
  many[0]["items"] = items;
  answer = TestApp::json(put("/api/crumbs/kits", Json{{"active_kit_id", "k3"}, {"kits", many}}.dump()));
  EXPECT_EQ(answer["kits"].size(), CRUMBS_MAX_KITS);
  EXPECT_EQ(answer["kits"][0]["items"].size(), CRUMBS_MAX_KIT_ITEMS);
  EXPECT_EQ(answer["active_kit_id"], "k3");

  // {} resets to the default state.
  answer = TestApp::json(put("/api/crumbs/kits", "{}"));
  EXPECT_EQ(kit_ids(answer), Json::parse(R"(["kit-default"])"));
}

TEST_F(CrumbsRoutes, KitPutRefusesWhatIsNoStateAndKeepsTheStoredOne) {
  put("/api/crumbs/kits", Json{{"kits", {{{"id", "keep"}, {"items", {midi_id(song, 3, 2)}}}}}}.dump());
  // Empty, blank, truncated, array, number, null and string bodies are all refused; the stored
  // state is checked below as unchanged.
  for (const std::string body : {"", "   ", "{\"kits\": [", "[{\"id\":\"x\"}]", "5", "null", "\"text\""}) {
    const web::Response res = put("/api/crumbs/kits", body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(TestApp::json(res), Json::parse(R"({"ok":false,"error":"invalid_kit_state"})")) << body;
  }
  const Json answer = TestApp::json(app.get("/api/crumbs/kits"));
  EXPECT_EQ(kit_ids(answer), Json::parse(R"(["keep"])"));
  EXPECT_EQ(answer["kits"][0]["items"].size(), 1u);
}

TEST_F(CrumbsRoutes, KitItemsCarryAvailability) {
  put("/api/crumbs/kits",
      Json{{"kits", {{{"id", "k"}, {"items", {midi_id(song, 3, 2), sample_id(song, kick), midi_id(song, 9, 1)}}}}}}.dump());
  Json items = TestApp::json(app.get("/api/crumbs/kits"))["kits"][0]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0]["available"].get<bool>());
  EXPECT_EQ(items[0]["crumb"]["name"], "Lead");
  EXPECT_EQ(items[0]["pattern_iid"], 3);
  EXPECT_TRUE(items[1]["available"].get<bool>());
  EXPECT_EQ(items[1]["crumb"]["kind"], "sample");
  EXPECT_FALSE(items[2]["available"].get<bool>());
  EXPECT_TRUE(items[2]["crumb"].is_null());

  // The project leaves the index and comes back with the next build.
  const std::string kept = app.dir().read("Beats/Song.flp");
  std::filesystem::remove(util::to_path(song));
  rebuild({other});
  items = TestApp::json(app.get("/api/crumbs/kits"))["kits"][0]["items"];
  EXPECT_FALSE(items[0]["available"].get<bool>());
  EXPECT_TRUE(items[0]["crumb"].is_null());
  app.dir().write("Beats/Song.flp", kept);
  // Rebuilding with the project back restores the item's availability.
  rebuild();
  items = TestApp::json(app.get("/api/crumbs/kits"))["kits"][0]["items"];
  EXPECT_TRUE(items[0]["available"].get<bool>());
}

// hidden and user_category of a crumb's row.
std::pair<int64_t, std::string> row_state(int64_t id) {
  // Opens the index directly, so the stored columns are read without going through a route.
  auto c = open_index(app::paths().crumbs_index_file, app::APP_VERSION);
  auto st = c->db.prepare("SELECT hidden, COALESCE(user_category, '') FROM crumb WHERE id = ?");
  st.bind(1, id);
  EXPECT_TRUE(st.step());
  // COALESCE turns a null category into "", so the row read here holds "" whenever the category is
  // cleared.
  return {st.column_int(0), std::string(st.column_text(1))};
}

TEST_F(CrumbsRoutes, OverridesHideAndRecategoriseIndependently) {
  const int64_t lead = crumb_id("Lead", "midi");
  const Json items = {midi_id(song, 3, 2)};
  // The category is trimmed; updated counts the request's items and rows counts the index rows
  // changed.
  Json r = TestApp::json(app.post("/api/crumbs/override", {{"items", items}, {"hidden", true}, {"category", " 808 "}}));
  EXPECT_EQ(r, Json::parse(R"({"ok":true,"updated":1,"rows":1})"));
  EXPECT_EQ(row_state(lead), std::make_pair(int64_t{1}, std::string("808")));
  // Sending only hidden leaves the category as it was.
  app.post("/api/crumbs/override", {{"items", items}, {"hidden", false}});
  EXPECT_EQ(row_state(lead), std::make_pair(int64_t{0}, std::string("808")));
  app.post("/api/crumbs/override", {{"items", items}, {"hidden", true}});
  // An empty category clears it while hidden stays set.
  app.post("/api/crumbs/override", {{"items", items}, {"category", ""}});
  EXPECT_EQ(row_state(lead), std::make_pair(int64_t{1}, std::string()));

  // Hidden again after the index is deleted and rebuilt.
  std::filesystem::remove(util::to_path(app::paths().crumbs_index_file));
  rebuild();
  EXPECT_EQ(row_state(crumb_id("Lead", "midi")).first, 1);
  // Clearing everything removes the stored override.
  app.post("/api/crumbs/override", {{"items", items}, {"hidden", false}, {"category", nullptr}});
  EXPECT_EQ(library::data_db_get_kv_json(CRUMBS_OVERRIDES_KV_KEY), Json::object());
}

TEST_F(CrumbsRoutes, OverrideRefusals) {
  const Json items = {midi_id(song, 3, 2)};
  struct Case {
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {Json::object(), 400, "bad_request"},
      {{{"items", Json::array()}, {"hidden", true}}, 400, "bad_request"},
      {{{"items", "x"}, {"hidden", true}}, 400, "bad_request"},
      {{{"items", Json(std::vector<Json>(501, items[0]))}, {"hidden", true}}, 400, "too_many_items"},
      {{{"items", items}, {"category", "bass"}}, 400, "unknown_category"},
      {{{"items", items}, {"category", 5}}, 400, "unknown_category"},
      {{{"items", items}}, 400, "nothing_to_change"},
      {{{"items", items}, {"hidden", nullptr}}, 400, "nothing_to_change"},
      {{{"items", {Json::object(), "x"}}, {"hidden", true}}, 400, "bad_request"},
  };
  // Items must be a non-empty list of identity objects, at most 500. The category must be a known
  // one; "bass" and a number are not. A null hidden with no category counts as no change.
  for (const Case& c : cases) {
    const web::Response res = app.post("/api/crumbs/override", c.body);
    EXPECT_EQ(res.status, c.status) << c.body.dump();
    EXPECT_EQ(TestApp::json(res)["error"], c.error) << c.body.dump();
  }
  std::filesystem::remove(util::to_path(app::paths().crumbs_index_file));
  EXPECT_EQ(TestApp::json(app.post("/api/crumbs/override", {{"items", items}, {"hidden", true}}))["error"], "index_missing");
  // Disabled crumbs answer 403 even with the index missing, so that check comes first.
  app.set_config({{"crumbs_enabled", false}});
  const web::Response off = app.post("/api/crumbs/override", {{"items", items}, {"hidden", true}});
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(TestApp::json(off)["error"], "crumbs_disabled");
}

}  // namespace
}  // namespace wrenly::crumbs::testing
