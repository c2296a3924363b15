// SOURCES.txt: what a pack holds and where each file came from, for people.
#include "crumbs_core/kit_export.h"

#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using ojson = nlohmann::ordered_json;

// Null or missing values become "", strings pass unchanged and other values are dumped. A
// pattern_iid of 7 reads "7".
std::string text(const ojson& obj, const char* key) {
  if (!obj.contains(key) || obj[key].is_null()) return "";
  if (obj[key].is_string()) return obj[key].get<std::string>();
  return obj[key].dump();
}

// Anything other than an integer counts as 0.
int64_t number(const ojson& obj, const char* key) {
  return obj.contains(key) && obj[key].is_number_integer() ? obj[key].get<int64_t>() : 0;
}

// counted(1, "file") gives "1 file"; counted(0, "file") gives "0 files".
std::string counted(int64_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// A MIDI head reads like "- midi/x.mid (pattern 7, channel 2)". A null rack_channel gives "" and
// drops the channel part.
void entry_lines(std::vector<std::string>& lines, const ojson& e) {
  std::string head = "- " + text(e, "file");
  if (text(e, "kind") == "midi") {
    head += " (pattern " + text(e, "pattern_iid");
    if (!text(e, "rack_channel").empty()) head += ", channel " + text(e, "rack_channel");
    head += ")";
  }
  lines.push_back(head);
  lines.push_back("    from: " + text(e, "source_path"));
  lines.push_back("    project: " + text(e, "source_project"));
  if (e.contains("samples") && e["samples"].is_array()) {
    for (const auto& file : e["samples"]) lines.push_back("    plays: " + (file.is_string() ? file.get<std::string>() : file.dump()));
  }
  if (e.value("companion", false)) lines.push_back("    included because a pattern in this pack plays it");
}

void skipped_lines(std::vector<std::string>& lines, const ojson& skipped) {
  if (!skipped.is_array() || skipped.empty()) return;
  lines.push_back("## Skipped (" + std::to_string(skipped.size()) + ")");
  for (const ojson& s : skipped) {
    // The label falls back from the crumb name to the project name, then to "crumb".
    std::string label = text(s, "name");
    if (label.empty()) label = text(s, "project");
    if (label.empty()) label = "crumb";
    // trim_right removes the trailing space left when the detail is empty.
    lines.push_back(util::trim_right("- " + label + ": " + text(s, "reason") + " " + util::trim(text(s, "detail"))));
  }
  lines.push_back("");
}

}  // namespace

std::string sources_text(const ojson& summary) {
  const std::string pack = text(summary, "pack_name");
  const ojson files = summary.value("files", ojson::array());
  const ojson sources = summary.value("sources", ojson::array());
  const int64_t companions = number(summary, "companion_sample_count");
  std::vector<std::string> lines = {
      "Wrenly Crumbs - " + (pack.empty() ? std::string("Crumbs Pack") : pack),
      "Created: " + text(summary, "created_at"),
      "Wrenly version: " + text(summary, "version"),
      "",
      counted(static_cast<int64_t>(files.size()), "file") + " from " +
          counted(static_cast<int64_t>(sources.size()), "source folder") + ", " +
          counted(number(summary, "project_count"), "project") + "."};
  if (companions == 1) lines.push_back("1 of them is a sample a pattern here plays.");
  else if (companions > 1) lines.push_back(std::to_string(companions) + " of them are samples a pattern here plays.");
  lines.push_back("");
  // Files are listed under the source whose label matches exactly, in manifest order: MIDI first,
  // then samples.
  for (const ojson& source : sources) {
    const std::string label = text(source, "source_root");
    lines.push_back("## " + label + " (" + text(source, "count") + ")");
    for (const ojson& e : files) {
      if (text(e, "source_root") == label) entry_lines(lines, e);
    }
    lines.push_back("");
  }
  skipped_lines(lines, summary.value("skipped", ojson::array()));
  // The outer trim drops the blank line left after the last section, and exactly one newline ends
  // the text.
  return util::trim(util::join(lines, "\n")) + "\n";
}

}  // namespace wrenly::crumbs
