/*
 * Answers, without queueing anything, which requested projects a render batch would take.
 * rendrel_preflight fills the options from the settings defaults, loads the library read-only and
 * uses or builds a project lookup and queue snapshot. It checks the executable once and then
 * passes each request through check_project. check_project resolves the project with
 * rendrel_find_indexed_project and stops at the first failing check, which sets the row's status
 * and the counter it adds to. The result is one JSON report with the settings, executable status,
 * counts, notes, the first errors and every row.
 */
#include "rendrel/preflight.h"

#include "library/library.h"
#include "rendrel/driver.h"
#include "rendrel/fl_control.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace wrenly::rendrel {

namespace {

const char* SELECTION_MISMATCH_ROWS =
    "Project selection mismatch. Wrenly refused to render because the selected row and project path point to "
    "different projects. Refresh the list and try again.";
const char* SELECTION_MISMATCH_PATH =
    "Project selection mismatch. Wrenly refused to render because the selected row no longer matches the selected "
    ".flp path. Refresh the list and try again.";

// The preflight's options after the settings filled what was not given.
struct Effective {
  // Format is normalised, output_dir is trimmed, and policy is always "new" or "replace".
  std::string format, output_dir, policy;
  bool force = false;
};

// A given option wins over the setting, but a blank format falls back to the setting and then to
// "wav". The policy is trimmed and lower-cased, so " Replace " becomes "replace", while
// "overwrite" becomes "new".
Effective effective_options(const PreflightOptions& o, const settings::RendrelConfig& cfg) {
  Effective e;
  std::string fmt = o.format && !util::trim(*o.format).empty() ? *o.format : cfg.rendrel_format;
  e.format = normalise_render_format(fmt.empty() ? "wav" : fmt);
  e.output_dir = util::trim(o.output_dir ? *o.output_dir : cfg.rendrel_output_dir);
  std::string pol = util::to_lower_ascii(util::trim(o.collision_policy ? *o.collision_policy : cfg.rendrel_collision_policy));
  e.policy = pol == "new" || pol == "replace" ? pol : "new";
  e.force = o.force;
  return e;
}

struct FlCheck {
  std::string path;
  bool valid = false;
  std::string error;
};

// An empty path gives FL_NOT_DETECTED. A failed validation with no message gets a generic error,
// and valid is true only when validation passed.
FlCheck check_fl_studio() {
  FlCheck c;
  c.path = find_windows_fl_executable();
  if (c.path.empty()) {
    c.error = FL_NOT_DETECTED;
    return c;
  }
  platform::FlStudioCheck v = validate_fl_studio_executable(c.path);
  c.valid = v.ok;
  if (!v.ok) c.error = v.error.empty() ? "FL Studio path is not valid" : v.error;
  return c;
}

struct Row {
  Json json;
  std::string count;  // the counter this row adds to
};

// The row always has id, paths and name, taken from the resolved project when there is one and
// from the trimmed request otherwise. The checks run in order and the first one that fails decides
// the row.
Row check_project(const RequestedProject& req, const Effective& opt, const FlCheck& fl, const ProjectLookup& lookup,
                  const library::Document& doc, const QueueSnapshot& snap) {
  Resolution res = rendrel_find_indexed_project(req.id, req.project_path, &lookup);
  std::string id = res.project ? res.project->id : util::trim(req.id);
  std::string path = res.project ? res.project->project_path : util::trim(req.project_path);
  Json row{{"id", id},
           {"project_path", path},
           {"requested_project_path", util::trim(req.project_path)},
           {"name", util::base_name(path)}};
  auto refuse = [&](const char* status, const std::string& reason, const char* count) {
    row["status"] = status;
    row["reason"] = reason;
    return Row{row, count};
  };
  if (!res.project) return refuse("error", res.error, "missing");
  if (id.empty() || path.empty()) return refuse("error", "Missing project id or path", "missing");
  if (!util::file_exists(path)) return refuse("error", "Project file not found", "missing");
  if (util::to_lower_ascii(util::extension(path)) != ".flp")
    return refuse("unsupported", "Only .flp projects can be Rendreld", "unsupported");
  // An executable problem marks every project that passed the file checks as not_ready.
  if (!fl.error.empty()) return refuse("error", fl.error, "not_ready");
  std::string runtime = rendrel_runtime_state(id, opt.format, &snap);
  if (!runtime.empty()) return refuse("active", runtime == "rendering" ? "Rendering" : "Queued", "already_active");
  const scan::BeatRow* beat = res.project->beat.get();
  std::string status =
      effective_bounce_status(id, path, doc.beats.find(id), opt.format, beat ? beat->export_state : "",
                              beat ? beat->latest_export_path : "", beat && beat->has_export, &snap);
  // force skips only this up-to-date check; projects that are active or missing are still refused.
  if (!opt.force && status == "done") return refuse("skip", "Already up to date", "skipped_up_to_date");
  std::string out = rendrel_resolve_output(path, opt.format, opt.output_dir, opt.policy);
  row["status"] = "queueable";
  row["reason"] = bounce_status_label(status);
  row["output_path"] = out;
  // Reported so the caller can see that a file already exists at the target; the collision policy
  // was already applied when out was resolved.
  row["existing_target"] = util::path_exists(out);
  return Row{row, "queueable"};
}

}  // namespace

ProjectLookup rendrel_build_project_lookup(const scan::BeatRows& beats) {
  ProjectLookup l;
  // Null rows are skipped. When two rows share an id or a path key, the later one replaces the
  // earlier.
  for (const scan::BeatRowPtr& row : beats) {
    if (!row) continue;
    if (!row->id.empty()) l.by_id[row->id] = row;
    if (!row->flp_path.empty()) l.by_real[util::path_key(row->flp_path)] = row;
  }
  return l;
}

ProjectLookup rendrel_fresh_project_lookup() {
  try {
    scan::BeatRowsPtr rows = scan::scan_beats(false, true);
    return rows ? rendrel_build_project_lookup(*rows) : ProjectLookup{};
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Rendrel: project lookup scan failed: ") + e.what(), "warning");
    return {};
  }
}

Resolution rendrel_find_indexed_project(const std::string& beat_id, const std::string& project_path,
                                        const ProjectLookup* lookup) {
  ProjectLookup fresh;
  if (!lookup) {
    fresh = rendrel_fresh_project_lookup();
    lookup = &fresh;
  }
  std::string id = util::trim(beat_id), path = util::trim(project_path);
  std::string key = path.empty() ? "" : util::path_key(path);
  scan::BeatRowPtr by_id, by_real;
  if (auto it = lookup->by_id.find(id); !id.empty() && it != lookup->by_id.end()) by_id = it->second;
  if (auto it = lookup->by_real.find(key); !key.empty() && it != lookup->by_real.end()) by_real = it->second;
  // When the id and the path each find a row but the rows differ, the selection is refused rather
  // than one being chosen.
  if (by_id && by_real && by_id != by_real) return {std::nullopt, SELECTION_MISMATCH_ROWS};
  if (scan::BeatRowPtr row = by_id ? by_id : by_real) {
    const std::string& canonical = row->flp_path;
    // When the row was found by id alone, its indexed path must still have the same key as the
    // requested path.
    if (!id.empty() && !path.empty() && util::path_key(canonical) != key) return {std::nullopt, SELECTION_MISMATCH_PATH};
    std::string name = row->name.empty() ? util::base_name(canonical) : row->name;
    return {ResolvedProject{row->id.empty() ? id : row->id, canonical, name, row}, ""};
  }
  // An unindexed file that exists on disk is still accepted. Without an id, its id is the
  // lower-cased path with forward slashes, e.g. "C:\Beats\A.flp" gives "c:/beats/a.flp".
  if (!path.empty() && util::file_exists(path)) {
    std::string rid = id.empty() ? util::to_lower(util::replace_all(path, "\\", "/")) : id;
    return {ResolvedProject{rid, path, util::stem(path), nullptr}, ""};
  }
  return {std::nullopt, "Project file was not found in Wrenly's index or on disk."};
}

Json rendrel_preflight(const std::vector<RequestedProject>& projects, const PreflightOptions& options,
                       const ProjectLookup* lookup, const QueueSnapshot* queue_snapshot) {
  // The report's settings come from rendrel_config_defaults, and options are filled from them.
  settings::RendrelConfig cfg = settings::rendrel_config_defaults();
  Effective opt = effective_options(options, cfg);
  auto doc = library::load_data_readonly();
  ProjectLookup fresh_lookup;
  if (!lookup) {
    fresh_lookup = rendrel_fresh_project_lookup();
    lookup = &fresh_lookup;
  }
  // A snapshot that was passed in is copied, so every row is judged against the same queue state.
  QueueSnapshot snap = queue_snapshot ? *queue_snapshot : rendrel_queue_snapshot();
  FlCheck fl = check_fl_studio();
  Json notes = Json::array();
  if (!fl.error.empty()) notes.push_back(fl.error);
  std::vector<std::string> running = fl_studio_running_processes(true);
  if (!running.empty())
    notes.push_back("FL Studio is open. Rendrel will ask permission to close it first, because unsaved FL progress "
                    "would be lost.");
  // Every counter starts at zero except total, which is the number of requests.
  Json counts{{"total", projects.size()}, {"queueable", 0},      {"skipped_up_to_date", 0}, {"unsupported", 0},
              {"missing", 0},            {"already_active", 0}, {"not_ready", 0},          {"existing_target", 0}};
  Json rows = Json::array(), errors = Json::array();
  for (const RequestedProject& req : projects) {
    Row r = check_project(req, opt, fl, *lookup, *doc, snap);
    // Each row adds to exactly one status counter. existing_target is counted on top of that, so
    // it overlaps with queueable.
    counts[r.count] = counts[r.count].get<int64_t>() + 1;
    if (r.json.value("existing_target", false)) counts["existing_target"] = counts["existing_target"].get<int64_t>() + 1;
    // Only the first ten rows with status "error" are copied into errors; rows keeps them all.
    if (r.json["status"] == "error" && errors.size() < 10) errors.push_back(r.json);
    rows.push_back(std::move(r.json));
  }
  // ok is always true here, and warnings is always an empty array.
  return Json{{"ok", true},
              {"settings",
               {{"format", opt.format},
                {"output_dir", opt.output_dir},
                {"force", opt.force},
                {"timeout_seconds", cfg.rendrel_timeout_seconds},
                {"low_priority", cfg.rendrel_low_priority},
                {"collision_policy", opt.policy},
                {"force_fl_background", cfg.rendrel_force_fl_background},
                {"keep_final_render_open", cfg.rendrel_keep_final_render_open}}},
              {"fl_studio_path", fl.path},
              {"fl_studio_valid", fl.valid},
              {"fl_studio_running", !running.empty()},
              {"fl_studio_processes", running},
              {"counts", counts},
              {"warnings", Json::array()},
              {"notes", notes},
              {"errors", errors},
              {"projects", rows}};
}

}  // namespace wrenly::rendrel
