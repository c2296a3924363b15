// One pass of the index build: skip what is current, extract the rest in batches, prune what is
// gone, stamp the summary.
#include <cmath>
#include <unordered_set>

#include "crumbs_core/index.h"
#include "crumbs_core/tallies.h"
#include "util/fs.h"
#include "util/paths.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

class BuildPass {
 public:
  BuildPass(Connection& c, const ResolveSamplePath& resolve, const BuildOptions& o)
      : c_(c), resolve_(resolve), o_(o), clock_(o.clock ? *o.clock : util::system_clock()) {}

  json run(const std::vector<std::string>& project_paths) {
    const std::vector<std::string> paths = distinct_absolute(project_paths);
    record_ = {{"phase", "building"}, {"processed_projects", 0},  {"total_projects", paths.size()},
               {"parsed_projects", 0}, {"unreadable_projects", 0}, {"skipped_projects", 0}};
    report();
    bool stopped = false;
    for (const std::string& path : paths) {
      if (stop_requested()) { stopped = true; break; }
      if (o_.pause_pending && o_.pause_pending()) report();  // a pause shows where it holds
      if (o_.wait_if_paused) o_.wait_if_paused();
      if (stop_requested()) { stopped = true; break; }
      handle(path);
    }
    flush();
    if (!stopped) finish(paths);
    else record_["phase"] = "stopped";
    record_["stopped"] = stopped;
    report();
    return record_;
  }

 private:
  static std::vector<std::string> distinct_absolute(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& p : paths) {
      std::string a = util::abspath(p);
      if (seen.insert(a).second) out.push_back(std::move(a));
    }
    return out;
  }

  bool stop_requested() const { return o_.should_stop && o_.should_stop(); }

  void count(const char* field) { record_[field] = record_[field].get<int64_t>() + 1; }

  void handle(const std::string& path) {
    const util::FileStat st = util::stat_path(path);
    count("processed_projects");
    if (!st.exists) {
      count("unreadable_projects");
      report();
      return;
    }
    if (!o_.force && skip_if_current(path, st)) return;
    Extraction e = extract_crumbs(path, resolve_);
    count(e.project.parsed_ok ? "parsed_projects" : "unreadable_projects");
    batch_.push_back(std::move(e));
    report_throttled();
    if (static_cast<int>(batch_.size()) >= std::max(1, o_.batch_size)) {
      flush();
      report();
      clock_.sleep_for(o_.batch_sleep);
    }
  }

  bool skip_if_current(const std::string& path, const util::FileStat& st) {
    std::string key;
    try {
      key = normalize_project_path(path);
    } catch (const std::exception&) {
      return false;
    }
    const auto mtime = static_cast<int64_t>(std::floor(st.mtime));
    if (!project_is_current(c_, key, mtime, static_cast<int64_t>(st.size))) return false;
    count("skipped_projects");
    count(stored_parsed_ok(key) ? "parsed_projects" : "unreadable_projects");
    report();
    return true;
  }

  bool stored_parsed_ok(const std::string& key) {
    auto q = c_.db.prepare("SELECT parsed_ok FROM project WHERE project_key = ?");
    q.bind(1, std::string_view(key));
    return q.step() && q.column_int(0) == 1;
  }

  void flush() {
    if (batch_.empty()) return;
    replace_projects(c_, batch_);
    batch_.clear();
  }

  // Removes projects that are no longer among the given paths, with their crumbs.
  void prune(const std::vector<std::string>& paths) {
    std::unordered_set<std::string> keep;
    for (const std::string& p : paths) {
      try {
        keep.insert(normalize_project_path(p));
      } catch (const std::exception&) {
      }
    }
    std::vector<std::string> gone;
    auto q = c_.db.prepare("SELECT project_key FROM project");
    while (q.step()) {
      std::string k(q.column_text(0));
      if (!keep.count(k)) gone.push_back(std::move(k));
    }
    if (gone.empty()) return;
    const std::string gone_list = json(gone).dump();
    sql::Transaction tx(c_.db);
    drop_usage(c_.db, gone_list);
    auto del_crumbs = c_.db.prepare("DELETE FROM crumb WHERE project_key = ?");
    auto del_project = c_.db.prepare("DELETE FROM project WHERE project_key = ?");
    for (const std::string& k : gone) {
      del_crumbs.bind(1, std::string_view(k)).run();
      del_project.bind(1, std::string_view(k)).run();
    }
    relist_projects(c_.db, gone_list);
    tx.commit();
  }

  void finish(const std::vector<std::string>& paths) {
    if (o_.prune_missing) prune(paths);
    const json meta = refresh_meta(c_);
    record_["parsed_projects"] = meta["parsed_projects"];
    record_["unreadable_projects"] = meta["unreadable_projects"];
    record_["phase"] = "ready";
  }

  void report() {
    last_report_ = clock_.monotonic();
    if (o_.on_progress) o_.on_progress(json(record_));
  }

  void report_throttled() {
    if (o_.progress_interval <= 0 || clock_.monotonic() - last_report_ >= o_.progress_interval) report();
  }

  Connection& c_;
  const ResolveSamplePath& resolve_;
  const BuildOptions& o_;
  util::Clock& clock_;
  json record_;
  std::vector<Extraction> batch_;
  double last_report_ = 0;
};

}  // namespace

json build_index(Connection& c, const std::vector<std::string>& project_paths,
                 const ResolveSamplePath& resolve_sample_path, const BuildOptions& options) {
  return BuildPass(c, resolve_sample_path, options).run(project_paths);
}

}  // namespace wrenly::crumbs
