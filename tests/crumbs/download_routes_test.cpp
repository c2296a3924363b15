// Single downloads and staging through HTTP.
#include "routes_fixture.h"

#include "midi_reader.h"
#include "platform/clipboard.h"
#include "util/fs.h"

namespace wrenly::crumbs::testing {
namespace {

using test::TestApp;

TEST_F(CrumbsRoutes, LeadDownloadParsesBackToItsNotes) {
  const web::Response res = app.get("/api/crumbs/file?id=" + std::to_string(crumb_id("Lead", "midi")));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.content_type, "audio/midi");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"Lead.mid\"");
  EXPECT_EQ(res.header("Cache-Control"), "no-store");
  EXPECT_EQ(res.header("Content-Length"), "") << "the server adds the only Content-Length";
  // The body is parsed back with the test's MIDI reader, so the file's content is checked as well
  // as its headers.
  const MidiFile f = MidiReader(res.body).read();
  EXPECT_EQ(f.format, 1);
  // 96 ticks per quarter note, so 96 and 192 below fall on beats one and two.
  EXPECT_EQ(f.division, 96);
  // The first event is the track name, at tick 0.
  EXPECT_EQ(f.events[0], (MidiEvent{0, "name", 0, 0, 0, 0, "Lead"}));
  EXPECT_EQ(f.events[1].tempo, 428571);  // the project's 140 BPM
  // The name and tempo events at the front and the final event are cut away, leaving only the
  // notes.
  const std::vector<MidiEvent> notes(f.events.begin() + 2, f.events.end() - 1);
  EXPECT_EQ(notes, (std::vector<MidiEvent>{on(0, 72, 110), off(96, 72), on(96, 74, 100), on(96, 79, 90), off(144, 74),
                                           off(192, 79)}));
}

TEST_F(CrumbsRoutes, SampleDownload) {
  const web::Response res = app.get("/api/crumbs/file?id=" + std::to_string(crumb_id("Kick.wav", "sample")));
  ASSERT_EQ(res.status, 200);
  // A sample is answered as a file to send, not as an in-memory body.
  ASSERT_TRUE(res.file.has_value());
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"Kick.wav\"");
  EXPECT_EQ(res.header("Cache-Control"), "no-store");
  EXPECT_EQ(res.content_type, "audio/wav");

  // A name beyond ASCII keeps a plain fallback beside the UTF-8 form.
  const std::string cafe = app.dir().write("Samples/Drums/Café Kick.wav", "RIFF");
  // A third project uses the new sample, and the index is rebuilt with all three so the new crumb
  // gets an id.
  const std::string third = write_project(app.dir(), "Beats/Third.flp", {{1, "Café", cafe}}, {});
  rebuild({song, other, third});
  const web::Response named = app.get("/api/crumbs/file?id=" + std::to_string(crumb_id("Café Kick.wav", "sample")));
  ASSERT_EQ(named.status, 200);
  // The plain filename swaps the accent for its ASCII letter; filename* carries the
  // percent-encoded UTF-8 name.
  EXPECT_EQ(named.header("Content-Disposition"),
            "attachment; filename=\"Cafe Kick.wav\"; filename*=UTF-8''Caf%C3%A9%20Kick.wav");
}

TEST_F(CrumbsRoutes, DownloadRefusals) {
  const int64_t lead = crumb_id("Lead", "midi"), sample = crumb_id("Kick.wav", "sample");
  struct Case {
    std::string query;
    int status;
    const char* error;
  } cases[] = {{"", 400, "bad_request"}, {"?id=abc", 400, "bad_request"}, {"?id=0", 400, "bad_request"},
               {"?id=-3", 400, "bad_request"}, {"?id=99999", 404, "crumb_not_found"}};
  for (const Case& c : cases) {
    const web::Response res = app.get("/api/crumbs/file" + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    EXPECT_EQ(TestApp::json(res)["error"], c.error) << c.query;
  }
  // The crumb stays indexed after its file is deleted, so the answer is sample_missing rather than
  // crumb_not_found.
  std::filesystem::remove(util::to_path(kick));
  EXPECT_EQ(TestApp::json(app.get("/api/crumbs/file?id=" + std::to_string(sample)))["error"], "sample_missing");
  // Without its project the MIDI crumb cannot be built, which gives 409.
  std::filesystem::remove(util::to_path(song));
  const web::Response gone = app.get("/api/crumbs/file?id=" + std::to_string(lead));
  EXPECT_EQ(gone.status, 409);
  EXPECT_EQ(TestApp::json(gone)["error"], "preview_unavailable");
  // With the index file gone, even id 1 gets 409.
  std::filesystem::remove(util::to_path(app::paths().crumbs_index_file));
  EXPECT_EQ(app.get("/api/crumbs/file?id=1").status, 409);
}

TEST_F(CrumbsRoutes, StagingSeventyIdsGivesSixtyFourPaths) {
  const int64_t sample = crumb_id("Kick.wav", "sample");
  // An older file already takes the base name, so the first copy becomes "Kick (2)", and pruning
  // later removes the old file.
  app.dir().write("stage/Kick.wav", "still on the clipboard");
  // Seventy copies of one id; repeated ids are staged again rather than merged.
  const Json ids = Json(std::vector<int64_t>(70, sample));
  const Json r = TestApp::json(app.post("/api/crumbs/stage", {{"ids", ids}, {"clipboard", true}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  ASSERT_EQ(r["paths"].size(), 64u);
  EXPECT_EQ(r["paths"][0], app.dir().file("stage/Kick (2).wav"));
  EXPECT_EQ(r["paths"][63], app.dir().file("stage/Kick (65).wav"));
  // 70 − 64 = 6 ids are skipped, each as too_many.
  EXPECT_EQ(r["skipped"].size(), 6u);
  for (const Json& s : r["skipped"]) EXPECT_EQ(s, (Json{{"id", sample}, {"reason", "too_many"}}));
  EXPECT_EQ(r["folder"], app.dir().file("stage"));
  // Only a system with a file-list clipboard (Windows) takes the files.
  EXPECT_EQ(r["clipboard"].get<bool>(), platform::set_clipboard_files({r["paths"][0].get<std::string>()}));
  // Pruning kept every file just staged although they are more than 60; the earlier one went.
  for (const Json& p : r["paths"]) EXPECT_TRUE(util::file_exists(p.get<std::string>()));
  EXPECT_FALSE(app.dir().exists("stage/Kick.wav"));
  EXPECT_GT(util::stat_path(r["paths"][0].get<std::string>()).mtime, 1'700'000'000) << "staged files are dated now";
  // The staged copy holds the sample's bytes, not the earlier file's.
  EXPECT_EQ(app.dir().read("stage/Kick (2).wav"), "RIFF kick");
}

TEST_F(CrumbsRoutes, StagingMixedIdsAndFailures) {
  const int64_t lead = crumb_id("Lead", "midi"), kick_midi = crumb_id("Kick", "midi", "Other.flp");
  const int64_t kick_sample = crumb_id("Kick.wav", "sample", "Other.flp");
  // "x" and -1 vanish without a skip entry, the numeric string is taken as an id, and only 99999
  // is reported.
  Json r = TestApp::json(app.post("/api/crumbs/stage", {{"ids", {lead, "x", -1, 99999, std::to_string(kick_midi), kick_sample}}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Kick.mid and Kick.wav differ by extension, so both keep their base names.
  EXPECT_EQ(r["paths"], Json({app.dir().file("stage/Lead.mid"), app.dir().file("stage/Kick.mid"), app.dir().file("stage/Kick.wav")}));
  EXPECT_EQ(r["skipped"], Json::parse(R"([{"id":99999,"reason":"crumb_not_found"}])"));
  EXPECT_EQ(MidiReader(app.dir().read("stage/Lead.mid")).read().events[0].text, "Lead");
  // One id alone; the second Lead takes a free name.
  r = TestApp::json(app.post("/api/crumbs/stage", {{"id", lead}}));
  // Lead.mid is already staged from the call above, so this one takes "(2)".
  EXPECT_EQ(r["paths"], Json({app.dir().file("stage/Lead (2).mid")}));

  std::filesystem::remove(util::to_path(song));
  const web::Response none = app.post("/api/crumbs/stage", {{"ids", {lead, 424242}}});
  EXPECT_EQ(none.status, 409);
  // When nothing can be staged the answer is 409, listing every skip in request order.
  EXPECT_EQ(TestApp::json(none), Json::parse(R"({"ok":false,"error":"nothing_staged","skipped":[{"id":)" +
                                             std::to_string(lead) + R"(,"reason":"preview_unavailable"},{"id":424242,"reason":"crumb_not_found"}]})"));
  // A missing list, an empty one, one with no valid id, or a string instead of a list is refused
  // with 400.
  for (const Json& body : {Json::object(), Json{{"ids", Json::array()}}, Json{{"ids", {"a", 0}}}, Json{{"ids", "7"}}}) {
    const web::Response bad = app.post("/api/crumbs/stage", body);
    EXPECT_EQ(bad.status, 400) << body.dump();
    EXPECT_EQ(TestApp::json(bad)["error"], "bad_request");
  }
}

}  // namespace
}  // namespace wrenly::crumbs::testing
