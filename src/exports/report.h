// The backlog report: the whole library as one table, as CSV or as a Markdown table.
#pragma once

#include "exports/library_view.h"
#include "web/http.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wrenly::exports {

struct ReportRow {
  std::string name;
  std::string daw;
  std::string folder;
  std::string modified;
  std::string reviewed;  // "Yes" / "No"
  int64_t rating = 0;
  std::string tags;
  std::string genres;
  std::string artists;
  std::string has_export;  // "Yes" / "No"
  std::string bounce_status;
  std::string next_action;
  int64_t smart_priority = 0;
  std::string smart_priority_label;
  std::string smart_reasons;
  std::string project_path;
};

// One row per beat row, in the scan's order.
std::vector<ReportRow> build_backlog_report_rows(const LibraryView& view);
std::vector<ReportRow> build_backlog_report_rows();

// The CSV file: the header line of the sixteen keys, then the rows; CR LF line ends.
std::string backlog_report_csv(const std::vector<ReportRow>& rows);
// The Markdown file; generated is the local time "YYYY-MM-DD HH:MM:SS".
std::string backlog_report_markdown(const std::vector<ReportRow>& rows, const std::string& generated);

// GET /api/export_report?kind=csv|md
web::Response export_report_route(const web::Request& req);

}  // namespace wrenly::exports
