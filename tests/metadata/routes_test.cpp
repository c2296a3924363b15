// POST /api/detect_bpm_key through a router of its own, with rows from a fake lookup.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "audio_fixtures.h"
#include "flp_writer.h"
#include "metadata/routes.h"
#include "support/temp_dir.h"
#include "util/json.h"

using namespace wrenly::metadata;
using namespace wrenly::metadata::testing;
using wrenly::flp::testing::FlpWriter;
using wrenly::test::TempDir;
namespace web = wrenly::web;
using Json = wrenly::util::Json;

namespace {

// The fixture registers the routes on its own router, with a lookup that serves rows_ and records
// every id it is asked for, so tests can see what id the handler passed on.
class DetectRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    register_routes(router_, [this](const std::string& id) -> std::optional<DetectRow> {
      lookups_.push_back(id);
      auto it = rows_.find(id);
      // An unknown id gives no row, and the route answers that with 404 "beat not found".
      if (it == rows_.end()) return std::nullopt;
      return it->second;
    });
  }

  // The request is dispatched the way the router would match it. A missing route fails the test,
  // and a 404 page is still returned so the caller has a response to read.
  web::Response post(const std::string& body) {
    web::Request req;
    req.method = "POST";
    req.path = "/api/detect_bpm_key";
    req.body = body;
    const web::Route* route = router_.match(req);
    EXPECT_NE(route, nullptr);
    if (!route) return web::error_page(404);
    return route->handler(req);
  }

  // Every call stores the row under the id "beat", overwriting the last one, and expects status
  // 200 before parsing the body.
  Json detect(const DetectRow& row) {
    rows_["beat"] = row;
    web::Response res = post(R"({"id": "beat"})");
    EXPECT_EQ(res.status, 200) << res.body;
    return wrenly::util::parse_or_discard(res.body);
  }

  // An MP3 with the given ID3 frames (empty text: frame left out).
  std::string mp3(const std::string& name, const std::string& bpm, const std::string& key) {
    // A v2.3 tag: TBPM and TKEY are added only for non-empty text, while TIT2 is always present,
    // and MP3 audio follows the tag.
    Id3Tag tag(3);
    if (!bpm.empty()) tag.frame("TBPM", text_body(Enc::latin1, bpm));
    if (!key.empty()) tag.frame("TKEY", text_body(Enc::latin1, key));
    tag.frame("TIT2", text_body(Enc::latin1, name));
    Bytes file = tag.bytes();
    Bytes audio = mp3_audio();
    file.insert(file.end(), audio.begin(), audio.end());
    return dir_.write(name, text_of(file));
  }

  // The tempo is written in thousandths: 93500 is read back as "93.5".
  std::string flp(const std::string& name, uint32_t milli_bpm) {
    Bytes b = FlpWriter().word(64, 0).dword(156, milli_bpm).bytes();
    return dir_.write(name, std::string(b.begin(), b.end()));
  }

  // Builds one entry of the "sources" array: which field it fed, where the value came from and the
  // path or name it came from.
  static Json source(const char* field, const char* origin, const std::string& path) {
    return Json{{"field", field}, {"origin", origin}, {"path", path}};
  }

  TempDir dir_;
  web::Router router_;
  // Rows by id, read by the lookup registered in SetUp.
  std::map<std::string, DetectRow> rows_;
  std::vector<std::string> lookups_;
};

// Any body that does not give a non-blank string id, including invalid JSON, an array and null,
// gets 400 "missing id". A proper id with no row gets 404. Every error body is exactly ok false
// plus the message.
TEST_F(DetectRoute, BadRequests) {
  struct Case {
    const char* body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"", 400, "missing id"},
      {"not json", 400, "missing id"},
      {"[1, 2]", 400, "missing id"},
      {R"({})", 400, "missing id"},
      {R"({"id": "   "})", 400, "missing id"},
      {R"({"id": null})", 400, "missing id"},
      {R"({"id": "c:/beats/unknown.flp"})", 404, "beat not found"},
  };
  for (const Case& c : cases) {
    web::Response res = post(c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(wrenly::util::parse_or_discard(res.body), (Json{{"ok", false}, {"error", c.error}})) << c.body;
  }
}

// White space around the id is removed before the lookup, as lookups_ shows.
TEST_F(DetectRoute, IdIsTrimmed) {
  rows_["c:/beats/a.flp"] = DetectRow{};
  EXPECT_EQ(post(R"({"id": "  c:/beats/a.flp  "})").status, 200);
  EXPECT_EQ(lookups_.back(), "c:/beats/a.flp");
}

// The first file already has both fields, so the second file contributes nothing and both sources
// name the first file.
TEST_F(DetectRoute, TagsOfTheFirstFileThatHasThem) {
  const std::string a = mp3("Night Shift.mp3", "140", "Am");
  const std::string b = mp3("Night Shift v2.mp3", "150", "Bm");
  Json out = detect(DetectRow{{a}, {b}, "", "Night Shift"});
  EXPECT_EQ(out, (Json{{"ok", true},
                       {"bpm", "140"},
                       {"key", "Am"},
                       {"sources", Json::array({source("bpm", "audio_tag", a), source("key", "audio_tag", a)})}}));
}

TEST_F(DetectRoute, TempoAndKeyFromDifferentFiles) {
  const std::string a = mp3("one.mp3", "128", "");
  const std::string b = mp3("two.mp3", "", "Gm");
  // The empty path in the second list yields nothing; the tempo comes from a, and the key from b.
  Json out = detect(DetectRow{{a}, {"", b}, "", "x"});
  EXPECT_EQ(out["bpm"], "128");
  EXPECT_EQ(out["key"], "Gm");
  EXPECT_EQ(out["sources"], Json::array({source("bpm", "audio_tag", a), source("key", "audio_tag", b)}));
}

// The untagged WAV gives nothing, so the FLP tempo (93.5) wins over the 92 in both the project
// name and the row name, and the key stays null.
TEST_F(DetectRoute, ProjectTempoBeforeFileNames) {
  const std::string wav = dir_.write("Night Shift.wav", text_of(wav_audio()));
  const std::string project = flp("Night Shift 92bpm.flp", 93500);
  Json out = detect(DetectRow{{wav}, {}, project, "Night Shift 92bpm"});
  EXPECT_EQ(out["bpm"], "93.5");
  EXPECT_TRUE(out["key"].is_null());
  EXPECT_EQ(out["sources"], Json::array({source("bpm", "flp_project", project)}));
  // A whole tempo keeps one decimal.
  EXPECT_EQ(detect(DetectRow{{}, {}, flp("b.flp", 140000), "b"})["bpm"], "140.0");
}

TEST_F(DetectRoute, TagTempoBeforeProjectTempo) {
  const std::string a = mp3("a.mp3", "100", "");
  Json out = detect(DetectRow{{a}, {}, flp("a.flp", 93500), "a"});
  EXPECT_EQ(out["bpm"], "100");
  EXPECT_EQ(out["sources"], Json::array({source("bpm", "audio_tag", a)}));
}

TEST_F(DetectRoute, FileNamesInOrder) {
  // A project that is not an FL Studio file, or one without a tempo: names are tried, the
  // project path first, then the audio paths, then the row name.
  const std::string wav = dir_.write("Dusk 87bpm.wav", text_of(wav_audio()));
  // An .als file is not read as a project, so its name's 90 comes before the WAV name's 87 and the
  // row name's 95.
  const std::string als = dir_.write("Dusk 90 bpm.als", "ableton");
  Json from_project = detect(DetectRow{{wav}, {}, als, "Dusk 95bpm"});
  EXPECT_EQ(from_project["bpm"], "90");
  EXPECT_EQ(from_project["sources"], Json::array({source("bpm", "filename", als)}));

  // An FLP without the tempo value falls through to file names, and the project name holds no
  // tempo, so the audio name is next.
  const Bytes empty_project = FlpWriter().word(64, 0).bytes();
  const std::string no_tempo = dir_.write("Dusk.flp", text_of(empty_project));
  Json from_audio = detect(DetectRow{{wav}, {}, no_tempo, "Dusk 95bpm"});
  EXPECT_EQ(from_audio["bpm"], "87");
  EXPECT_EQ(from_audio["sources"], Json::array({source("bpm", "filename", wav)}));

  // With no files at all the row name itself is searched, and its text, not a path, is named as
  // the source.
  Json from_name = detect(DetectRow{{}, {}, "", "Dusk 95_bpm"});
  EXPECT_EQ(from_name["bpm"], "95");
  EXPECT_EQ(from_name["sources"], Json::array({source("bpm", "filename", "Dusk 95_bpm")}));
}

TEST_F(DetectRoute, NothingFound) {
  // 1800 is outside the tempo range accepted from names, so only the missing project's name can
  // supply a tempo.
  Json out = detect(DetectRow{{dir_.file("gone.wav")}, {}, dir_.file("gone 120bpm.txt"), "Loop 1800bpm"});
  // The missing project is not an .flp file, but its name still counts.
  EXPECT_EQ(out["bpm"], "120");
  Json none = detect(DetectRow{{dir_.file("gone.wav")}, {}, "", "Loop 1800bpm"});
  EXPECT_EQ(none, (Json{{"ok", true}, {"bpm", nullptr}, {"key", nullptr}, {"sources", Json::array()}}));
}

}  // namespace
