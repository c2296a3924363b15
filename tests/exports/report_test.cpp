/*
 * Checks the backlog report in both formats: first the CSV and Markdown writers on one hand-built
 * ReportRow, then the /api/export_report route over a small on-disk library. The route tests set a
 * config pointing at a temporary folder, may post a metadata update, and then read the report back
 * with csv_rows, a small quote-aware splitter. A second fixture with an empty library checks how
 * the kind query picks the format, and that an empty report is its header alone.
 */
#include "exports/report.h"

#include "support/test_app.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace wrenly::exports {
namespace {

using test::TestApp;
using util::Json;

// Sixteen columns, so name is field 0, rating 5, tags 6, has_export 9, bounce_status 10 and
// project_path 15, as the route test indexes them; every CSV line ends in CRLF.
const char* const kCsvHeader =
    "name,daw,folder,modified,reviewed,rating,tags,genres,artists,has_export,bounce_status,next_action,"
    "smart_priority,smart_priority_label,smart_reasons,project_path\r\n";
// Nine Markdown columns; only the third (priority, 42 below) and fifth (rating, 3) are
// right-aligned.
const char* const kMdAlign = "| --- | --- | ---: | --- | ---: | --- | --- | --- | --- |";

// Each value tests one escaping case: a pipe in the name, a comma in the tags, and double quotes
// plus a line feed in next_action. Fields left unset come out as empty cells.
ReportRow sample_row() {
  ReportRow r;
  r.name = "Pipe | Dream";
  r.daw = "FL Studio";
  r.folder = "Beats";
  r.reviewed = "No";
  r.rating = 3;
  r.tags = "dark, slow";
  r.has_export = "Yes";
  r.bounce_status = "Up to date";
  r.next_action = "Review \"mix\"\nagain";
  r.smart_priority = 42;
  return r;
}

TEST(ReportFormat, CsvQuotesOnlyFieldsThatNeedIt) {
  // Only tags and next_action are quoted: the comma forces quoting, and the quotes inside
  // next_action are doubled while its raw line feed stays inside the quotes. The name with a pipe
  // and spaces stays bare, and the empty fields stay empty.
  std::string csv = backlog_report_csv({sample_row()});
  ASSERT_EQ(csv.rfind(kCsvHeader, 0), 0u);
  std::string line = csv.substr(std::string(kCsvHeader).size());
  EXPECT_EQ(line,
            "Pipe | Dream,FL Studio,Beats,,No,3,\"dark, slow\",,,Yes,Up to date,\"Review \"\"mix\"\"\nagain\","
            "42,,,\r\n");
}

// The same row in Markdown: the pipe becomes \| so it does not split the cell, and the line feed
// becomes a space. The output splits into exactly seven lines: title, generation time, alignment
// row and the one data row among them.
TEST(ReportFormat, MarkdownEscapesPipesAndLineFeeds) {
  std::string md = backlog_report_markdown({sample_row()}, "2026-09-03 12:00:00");
  std::vector<std::string> lines = util::split(md, '\n');
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "# Wrenly backlog report (1.6.3)");
  EXPECT_EQ(lines[2], "Generated: 2026-09-03 12:00:00");
  EXPECT_EQ(lines[5], kMdAlign);
  EXPECT_EQ(lines[6],
            "| Pipe \\| Dream | FL Studio | 42 | No | 3 | Yes | Up to date | Review \"mix\" again | Beats |");
  // The last table row ends the document with no trailing newline.
  EXPECT_NE(md.back(), '\n');
}

// A library: a rendered FL Studio project, one without audio, an Ableton set and a loose render in
// an export folder (an audio-only row).
class ReportRoute : public ::testing::Test {
 protected:
  // Times are epoch seconds: Night Shift's WAV is 60 s newer than its project, Ocean Drive has no
  // render at all, and the Exports WAV matches no project name.
  void SetUp() override {
    const double t = 1700000000;
    lib_.write("Beats/Night Shift.flp", "FLhd", t);
    lib_.write("Beats/Night Shift.wav", "RIFF", t + 60);
    lib_.write("Beats/Ocean Drive.flp", "FLhd", t + 100);
    lib_.write("Beats/Live Set.als", "ALS", t + 200);
    lib_.write("Exports/Zebra Crossing Final.wav", "RIFF", t + 300);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}, {"export_folders", {lib_.file("Exports")}}});
  }
  test::TempDir lib_;
  TestApp app_;
};

// CSV lines split into fields (the fixture's values hold no quoted line breaks).
std::vector<std::vector<std::string>> csv_rows(const std::string& csv) {
  // Splits on '\n' before parsing quotes, so a quoted line feed would break a row; the CR of each
  // CRLF is dropped per character.
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : util::split(csv, '\n')) {
    // The final CRLF leaves an empty piece after the split, which must not count as a row.
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        // Inside quotes a doubled quote is one literal quote, e.g. "a ""b""" yields a "b"; any
        // other quote toggles quoted mode.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else if (c == ',' && !quoted) {
        fields.push_back(cur);
        cur.clear();
      } else if (c != '\r') {
        cur += c;
      }
    }
    // The last field has no trailing comma, so it is pushed after the loop; "a," gives two fields.
    fields.push_back(cur);
    out.push_back(fields);
  }
  return out;
}

TEST_F(ReportRoute, CsvRowsJoinMetadataStatusAndPriority) {
  // The update route is addressed by a lower-cased, forward-slash form of the project path.
  std::string night = util::to_lower(util::forward_slashes(lib_.file("Beats/Night Shift.flp")));
  ASSERT_EQ(app_.post("/api/update", {{"id", night}, {"tags", {"dark", "slow"}}, {"rating", 4}}).status, 200);
  web::Response res = app_.get("/api/export_report");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type.rfind("text/csv", 0), 0u);
  EXPECT_TRUE(std::regex_match(res.header("Content-Disposition"),
                               std::regex("attachment; filename=Wrenly-Backlog-Report-\\d{8}-\\d{6}\\.csv")));
  auto rows = csv_rows(res.body);
  // Header plus the three project rows at least; audio-only rows may add more.
  ASSERT_GE(rows.size(), 4u);
  std::map<std::string, std::vector<std::string>> by_name;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 16u) << i;
    // Rows are keyed by name, so the fixture's names must stay distinct.
    by_name[rows[i][0]] = rows[i];
  }
  const auto& n = by_name.at("Night Shift");
  EXPECT_EQ(n[5], "4");
  EXPECT_EQ(n[6], "dark, slow");
  EXPECT_EQ(n[9], "Yes");
  EXPECT_EQ(n[10], "Up to date");
  // The path column holds the path as written, not the lower-cased id used for the update.
  EXPECT_EQ(n[15], lib_.file("Beats/Night Shift.flp"));
  EXPECT_EQ(by_name.at("Ocean Drive")[10], "Needs bounce");
  EXPECT_EQ(by_name.at("Live Set")[10], "");
  EXPECT_EQ(by_name.at("Live Set")[1], "Ableton");
  // Whether the loose Exports render shows up is not assumed; any audio-only rows must have an
  // empty bounce status and an empty path.
  int audio_only = 0;
  for (const auto& [name, r] : by_name)
    if (r[1] == "Audio Only") {
      ++audio_only;
      EXPECT_EQ(r[10], "");
      EXPECT_EQ(r[15], "");
    }
  // Header, three projects and each audio-only row, and nothing else.
  EXPECT_EQ(rows.size(), 4u + audio_only);
  EXPECT_NE(res.body.find("\"dark, slow\""), std::string::npos);
}

class EmptyLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.mkdir("Beats");
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  test::TempDir lib_;
  TestApp app_;
};

TEST_F(EmptyLibrary, ReportKindsAndTheHeaderAlone) {
  struct Case {
    const char* query;
    bool markdown;
  } cases[] = {{"", false}, {"?kind=csv", false}, {"?kind=pdf", false}, {"?kind=MD", true}, {"?kind=md", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    web::Response res = app_.get(std::string("/api/export_report") + c.query);
    ASSERT_EQ(res.status, 200);
    if (c.markdown) {
      EXPECT_EQ(res.content_type.rfind("text/markdown", 0), 0u);
      // With no rows, the Markdown ends at the alignment row, again with no trailing newline.
      EXPECT_TRUE(res.body.ends_with(std::string("\n") + kMdAlign));
      EXPECT_TRUE(res.header("Content-Disposition").ends_with(".md"));
    } else {
      // With no rows, the CSV body is exactly the header, CRLF included.
      EXPECT_EQ(res.body, kCsvHeader);
      EXPECT_TRUE(res.header("Content-Disposition").ends_with(".csv"));
    }
  }
}

}  // namespace
}  // namespace wrenly::exports
