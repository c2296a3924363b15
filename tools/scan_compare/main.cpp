// scan_compare: do this build's rows say what another build's rows said?
//
//   scan_compare --library DIR --baseline INDEX_FILE
//
// Scans the synthlib tree in DIR with this build (a full scan in a scratch user-data folder) and
// compares every row with the row of the same id in INDEX_FILE (a project index file of either
// version, for instance one bench_scan kept with WRENLY_BENCH_KEEP_INDEX=FILE): the set of rows and
// of audio-only rows, the primary render (file, label, score), export state, groups and versions, and
// the listed other audio. Rows list fewer files than before by design: a listed file must have been
// listed before, and every file listed before that carries evidence (linked, matched, another take,
// or a file beside the project with name evidence) must still be listed. Prints the differences by
// kind and the first few of each; exits 1 when there are any.
#include "scan/audio_index.h"
#include "scan/project_index.h"
#include "scan/project_scan.h"
#include "scratch_scan.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/time.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace fs = std::filesystem;
using namespace wrenly;
using scan::BeatRow;
using scan::ExportEntry;

namespace {

std::map<std::string, std::vector<std::string>> differences;

void differ(const std::string& kind, const std::string& what) { differences[kind].push_back(what); }

bool evidence(const ExportEntry& e) {
  return e.source_type == "manual" || e.matched || e.match_label == scan::LABEL_DIFFERENT_VERSION ||
         e.match_label == scan::LABEL_DIFFERENT_TEMPO ||
         (e.source_type == "local" && e.match_score > scan::MAX_SCORE_WITHOUT_EVIDENCE);
}

std::string entry_text(const ExportEntry& e) {
  char score[32];
  std::snprintf(score, sizeof score, "%.1f", e.match_score);
  return e.path() + " [" + std::string(e.match_label) + " " + score + (e.matched ? " matched" : "") + "]";
}

void compare_rows(const BeatRow& now, const BeatRow& before) {
  const std::string& id = now.id;
  auto primary = [](const BeatRow& r) { return r.exports.empty() ? std::string("(none)") : entry_text(r.exports[0]); };
  if (primary(now) != primary(before)) differ("primary render", id + ": " + primary(before) + " -> " + primary(now));
  auto same = [&](const char* field, const auto& a, const auto& b) {
    if (a != b) differ(field, id);
  };
  same("export_state", now.export_state, before.export_state);
  same("latest_export_path", now.latest_export_path, before.latest_export_path);
  same("render_possible", now.render_possible, before.render_possible);
  same("duplicate group", std::tie(now.duplicate_key, now.duplicate_group, now.duplicate_count, now.duplicate_rank),
       std::tie(before.duplicate_key, before.duplicate_group, before.duplicate_count, before.duplicate_rank));
  same("version family", std::tie(now.version_group, now.version_kind, now.version_count, now.version_rank),
       std::tie(before.version_group, before.version_kind, before.version_count, before.version_rank));
  same("name, uid, folders and dates",
       std::tie(now.name, now.flp_path, now.rel_folder, now.modified, now.daw_type, now.cover_art_path),
       std::tie(before.name, before.flp_path, before.rel_folder, before.modified, before.daw_type,
                before.cover_art_path));

  std::unordered_map<std::string, std::string> listed_before, listed_now;
  for (const auto& e : before.other_audio) listed_before[e.realpath()] = entry_text(e);
  for (const auto& e : now.other_audio) listed_now[e.realpath()] = entry_text(e);
  for (const auto& e : now.other_audio) {
    auto it = listed_before.find(e.realpath());
    if (it == listed_before.end()) {
      if (before.other_audio_omitted == 0) differ("listed now, not before", id + ": " + entry_text(e));
    } else if (it->second != entry_text(e)) {
      differ("listed with another verdict", id + ": " + it->second + " -> " + entry_text(e));
    }
  }
  for (const auto& e : before.other_audio)
    if (evidence(e) && !listed_now.count(e.realpath())) differ("evidence no longer listed", id + ": " + entry_text(e));
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, baseline;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--library") dir = argv[i + 1];
    else if (a == "--baseline") baseline = argv[i + 1];
  }
  if (dir.empty() || baseline.empty()) {
    std::fprintf(stderr, "usage: scan_compare --library DIR --baseline INDEX_FILE\n");
    return 2;
  }
  dir = util::abspath(dir);
  util::Json manifest = util::parse_or_discard(util::read_file(dir + "/.synthlib.json").value_or(""));
  if (!manifest.is_object()) {
    std::fprintf(stderr, "scan_compare: %s holds no synthlib tree\n", dir.c_str());
    return 2;
  }
  auto v = std::make_shared<settings::Values>();
  for (const auto& r : manifest.value("project_roots", util::Json::array())) v->beats_roots.push_back(r);
  for (const auto& r : manifest.value("export_roots", util::Json::array())) v->export_folders.push_back(r);
  v->beats_root = v->beats_roots.front();

  scan::BeatRowsPtr now = tools::scan_in_scratch_folder(v->beats_roots, v->export_folders, "wrenly-scan-compare");
  auto before_file = scan::read_project_index_cache(baseline, scan::project_scan_key(*v), util::now_epoch());
  if (!before_file) {
    std::fprintf(stderr, "scan_compare: %s is not a valid index file for these folders\n", baseline.c_str());
    return 2;
  }

  std::unordered_map<std::string, const BeatRow*> before;
  for (const auto& r : *before_file->beats) before[r->id] = r.get();
  size_t compared = 0;
  for (const auto& r : *now) {
    auto it = before.find(r->id);
    if (it == before.end()) {
      differ(r->audio_only ? "audio-only row now, not before" : "row now, not before", r->id);
      continue;
    }
    ++compared;
    if (!r->audio_only) compare_rows(*r, *it->second);
    before.erase(it);
  }
  for (const auto& [id, r] : before) differ(r->audio_only ? "audio-only row before, not now" : "row before, not now", id);

  std::printf("rows: %zu now, %zu before, %zu compared\n", now->size(), before_file->beats->size(), compared);
  if (differences.empty()) {
    std::printf("no differences\n");
    return 0;
  }
  for (const auto& [kind, list] : differences) {
    std::printf("%-34s %zu\n", kind.c_str(), list.size());
    for (size_t i = 0; i < list.size() && i < 3; ++i) std::printf("    %s\n", list[i].c_str());
  }
  return 1;
}
