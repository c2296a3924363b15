/*
 * Builds the backlog report. Each scanned row is joined with its library metadata, effective
 * bounce status and smart priority into a ReportRow. The rows are rendered either as CSV with
 * every column in COLUMNS or as a Markdown table of a fixed subset. The route takes one library
 * view per request, so all rows come from one snapshot. The text is returned as an attachment
 * named with a local timestamp.
 */
#include "exports/report.h"

#include "api/beats.h"
#include "api/priority.h"
#include "util/app.h"
#include "util/text.h"
#include "util/time.h"

#include <iterator>
#include <string_view>

namespace wrenly::exports {

namespace {

// The report's columns, once: key and value of a row, in file order.
struct Column {
  const char* key;
  std::string (*value)(const ReportRow&);
};
// COLUMNS drives both the CSV header and each row's fields, so an entry added here appears in
// both, in the same place. The Markdown table is defined separately. Captureless lambdas convert
// to the function pointers a constexpr array needs.
constexpr Column COLUMNS[] = {
    {"name", [](const ReportRow& r) { return r.name; }},
    {"daw", [](const ReportRow& r) { return r.daw; }},
    {"folder", [](const ReportRow& r) { return r.folder; }},
    {"modified", [](const ReportRow& r) { return r.modified; }},
    {"reviewed", [](const ReportRow& r) { return r.reviewed; }},
    {"rating", [](const ReportRow& r) { return std::to_string(r.rating); }},
    {"tags", [](const ReportRow& r) { return r.tags; }},
    {"genres", [](const ReportRow& r) { return r.genres; }},
    {"artists", [](const ReportRow& r) { return r.artists; }},
    {"has_export", [](const ReportRow& r) { return r.has_export; }},
    {"bounce_status", [](const ReportRow& r) { return r.bounce_status; }},
    {"next_action", [](const ReportRow& r) { return r.next_action; }},
    {"smart_priority", [](const ReportRow& r) { return std::to_string(r.smart_priority); }},
    {"smart_priority_label", [](const ReportRow& r) { return r.smart_priority_label; }},
    {"smart_reasons", [](const ReportRow& r) { return r.smart_reasons; }},
    {"project_path", [](const ReportRow& r) { return r.project_path; }},
};

ReportRow report_row(const scan::BeatRow& row, const LibraryView& view) {
  const library::BeatMeta* meta = view.doc->beats.find(row.id);
  // Rows with no metadata read defaults from kEmpty, while meta stays null for the calls that tell
  // absence apart.
  static const library::BeatMeta kEmpty;
  const library::BeatMeta& m = meta ? *meta : kEmpty;
  std::string status;
  // Status is computed only when has_bounce_status holds. Otherwise it stays "": the bounce cell
  // is blank, and priority and next action are computed with an empty status.
  if (api::has_bounce_status(row.flp_path))
    status = rendrel::effective_bounce_status(row.id, row.flp_path, meta, view.fmt, row.export_state,
                                              row.latest_export_path, row.has_export, &view.snapshot);
  api::PriorityInput in = api::priority_input_of(row);
  api::Priority pr = api::smart_priority_for_beat(in, meta, view.fmt, status);

  ReportRow r;
  r.name = row.name;
  r.daw = row.daw_type;
  r.folder = row.rel_folder;
  r.modified = row.modified_str;
  r.reviewed = library::effective_reviewed_from_user_data(m) ? "Yes" : "No";
  r.rating = m.rating;
  r.tags = util::join(m.tags, ", ");
  r.genres = util::join(m.genre, ", ");
  r.artists = util::join(m.artists, ", ");
  r.has_export = row.has_export ? "Yes" : "No";
  r.bounce_status = status.empty() ? "" : rendrel::bounce_status_label(status);
  r.next_action = api::next_action_for_beat(in, meta, view.fmt, status);
  r.smart_priority = pr.score;
  r.smart_priority_label = pr.label;
  r.smart_reasons = util::join(pr.reasons, ", ");
  // Audio-only rows leave the project path blank.
  r.project_path = row.audio_only ? "" : row.flp_path;
  return r;
}

void append_csv_field(std::string& out, const std::string& v) {
  // Only fields holding a comma, quote, CR or LF are quoted, with quotes doubled: He said "hi",
  // becomes "He said ""hi"",".
  if (v.find_first_of(",\"\r\n") == std::string::npos) {
    out += v;
    return;
  }
  out += '"';
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string markdown_cell(std::string v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // Pipes are escaped and newlines become spaces so that a value cannot break the table's row.
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

web::Response download(std::string body, const char* content_type, const std::string& filename) {
  web::Response res;
  res.content_type = content_type;
  res.body = std::move(body);
  res.set_header("Content-Disposition", "attachment; filename=" + filename);
  return res;
}

}  // namespace

std::vector<ReportRow> build_backlog_report_rows(const LibraryView& view) {
  std::vector<ReportRow> out;
  out.reserve(view.rows->size());
  for (const scan::BeatRowPtr& row : *view.rows) out.push_back(report_row(*row, view));
  return out;
}

// Each call takes a fresh library view.
std::vector<ReportRow> build_backlog_report_rows() { return build_backlog_report_rows(take_library_view()); }

std::string backlog_report_csv(const std::vector<ReportRow>& rows) {
  std::string out;
  // The reserve is an estimate of about 256 bytes per row plus the header.
  out.reserve(256 + rows.size() * 256);
  for (size_t c = 0; c < std::size(COLUMNS); ++c) {
    if (c) out += ',';
    out += COLUMNS[c].key;
  }
  // Every line, including the last, ends in CRLF.
  out += "\r\n";
  for (const ReportRow& r : rows) {
    for (size_t c = 0; c < std::size(COLUMNS); ++c) {
      if (c) out += ',';
      append_csv_field(out, COLUMNS[c].value(r));
    }
    out += "\r\n";
  }
  return out;
}

std::string backlog_report_markdown(const std::vector<ReportRow>& rows, const std::string& generated) {
  std::vector<std::string> lines = {
      std::string("# Wrenly backlog report (") + app::APP_DISPLAY_VERSION + ")",
      "",
      "Generated: " + generated,
      "",
      "| Name | DAW | Priority | Reviewed | Rating | Export | Bounce | Next action | Folder |",
      "| --- | --- | ---: | --- | ---: | --- | --- | --- | --- |",
  };
  lines.reserve(lines.size() + rows.size());
  for (const ReportRow& r : rows) {
    // The cell order must match the header's nine columns.
    const std::string cells[] = {r.name,         r.daw,        std::to_string(r.smart_priority),
                                 r.reviewed,     std::to_string(r.rating), r.has_export,
                                 r.bounce_status, r.next_action, r.folder};
    std::string line = "| ";
    for (size_t i = 0; i < std::size(cells); ++i) {
      if (i) line += " | ";
      line += markdown_cell(cells[i]);
    }
    lines.push_back(line + " |");
  }
  // The lines are joined without a trailing newline.
  return util::join(lines, "\n");
}

web::Response export_report_route(const web::Request& req) {
  // Any kind other than "md" yields CSV.
  const std::string kind = util::to_lower(req.query_param("kind", "csv"));
  // One timestamp serves both the file name and the Generated line, so they agree.
  const double now = util::now_epoch();
  std::vector<ReportRow> rows = build_backlog_report_rows();
  const std::string stamp = util::local_stamp(now);
  if (kind == "md")
    return download(backlog_report_markdown(rows, util::local_datetime(now)), "text/markdown; charset=utf-8",
                    "Wrenly-Backlog-Report-" + stamp + ".md");
  return download(backlog_report_csv(rows), "text/csv; charset=utf-8", "Wrenly-Backlog-Report-" + stamp + ".csv");
}

}  // namespace wrenly::exports
