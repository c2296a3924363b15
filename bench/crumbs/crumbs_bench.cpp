// Figures of the Crumbs index on a generated corpus, each beside a reference run made in the
// same invocation: reading the files alone, then a cold build, a pass with nothing changed,
// a pass with 10% changed, and list queries at about 300,000 crumbs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "corpus.h"
#include "crumbs_core/index.h"
#include "crumbs_core/query.h"
#include "flp/reader.h"
#include "reference_query.h"
#include "util/fs.h"
#include "util/paths.h"

using namespace wrenly;
using Clock = std::chrono::steady_clock;

namespace {

// Path prefix for the copies that grow_to makes. Copy 1 of "Beat 7.flp" becomes "D:\Copy 1\Beat
// 7.flp". queries_only uses this prefix to tell copies from generated projects.
const std::string COPY_FOLDER = "D:\\Copy ";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Spreads the projects over eight year folders (2018 + i % 8). Each file's mtime is 1.6e9 + i, so
// every file has a distinct time one second apart. Paths are returned in creation order.
std::vector<std::string> write_corpus(const std::string& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto b = crumbs::corpus::project(static_cast<uint32_t>(i));
    const std::string sub = util::path_join(dir, std::to_string(2018 + i % 8));
    std::filesystem::create_directories(util::to_path(sub));
    const std::string p = util::path_join(sub, "Beat " + std::to_string(i) + ".flp");
    util::atomic_write(p, std::string(b.begin(), b.end()));
    util::set_mtime(p, 1.6e9 + i);
    paths.push_back(p);
  }
  return paths;
}

// Returns 0 when the statement yields no row.
int64_t crumb_count(crumbs::Connection& c) {
  auto st = c.db.prepare("SELECT COUNT(*) FROM crumb");
  return st.step() ? st.column_int(0) : 0;
}

// Reruns build_index over the same paths. The before count is taken outside the timed span, and
// the skipped count is read from the result's "skipped_projects".
void build_figure(const char* label, crumbs::Connection& c, const std::vector<std::string>& paths) {
  const int64_t before = crumb_count(c);
  const auto t = Clock::now();
  const auto r = crumbs::build_index(c, paths, {});
  const double s = seconds_since(t);
  std::printf("%-28s %7.3f s  %8.0f projects/s  %3lld skipped of %zu  (%lld crumbs before, %lld after)\n", label, s,
              static_cast<double>(paths.size()) / s, static_cast<long long>(r["skipped_projects"].get<int64_t>()),
              paths.size(), static_cast<long long>(before), static_cast<long long>(crumb_count(c)));
}

// Copies the built projects under new keys until the index holds about `target` crumbs.
void grow_to(crumbs::Connection& c, const std::vector<std::string>& paths, int64_t target, const std::string& copies) {
  // Extracts each project once from disk. Each round then relabels every extraction: new path and
  // key, mtime plus 10,000 per copy, and every crumb's project_key set to match. The target is
  // checked only between rounds, so the count can pass it by up to one round's crumbs.
  std::vector<crumbs::Extraction> base;
  for (const std::string& p : paths) base.push_back(crumbs::extract_crumbs(p));
  for (int copy = 1; crumb_count(c) < target; ++copy) {
    std::vector<crumbs::Extraction> batch;
    // Taken by value, so base stays unchanged for the next round.
    for (crumbs::Extraction e : base) {
      e.project.path = copies + std::to_string(copy) + "\\" + util::base_name(e.project.path);
      e.project.project_key = crumbs::normalize_project_path(e.project.path);
      e.project.mtime += copy * 10000;
      for (auto& cr : e.crumbs) cr.project_key = e.project.project_key;
      batch.push_back(std::move(e));
      // Sends batches of 500. The call after the loop sends the rest, which is empty when the
      // project count is a multiple of 500; with 3,000 projects that means six full batches.
      if (batch.size() == 500) crumbs::replace_projects(c, batch), batch.clear();
    }
    crumbs::replace_projects(c, batch);
  }
}

// Whether the answer lists the reference's rows in its order with the same usage and counts.
bool same_answer(const nlohmann::json& answer, const nlohmann::json& reference) {
  return crumbs::testing::comparable(answer) == reference;
}

struct Percentiles {
  double p50 = 0, p95 = 0;
};

template <class F>
Percentiles time_runs(int runs, F&& run) {
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) {
    const auto t = Clock::now();
    run();
    ms.push_back(seconds_since(t) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  // p50 is element size/2 and p95 is element min(size-1, size*95/100). With 20 runs those are the
  // 11th fastest and the slowest; with 3 runs they are the middle and the slowest.
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Each run opens its own connection, as every request of the service does.
void query_figure(crumbs::Connection& c, const crumbs::CrumbQuery& q, const std::string& label) {
  nlohmann::json answer, reference;
  // Opening the index falls inside each timed run. The reference reuses c. Only the answers from
  // the last run of each are compared.
  const Percentiles now = time_runs(20, [&] { answer = crumbs::query_crumbs(*crumbs::open_index(c.path, "bench"), q); });
  const Percentiles before = time_runs(3, [&] { reference = crumbs::testing::reference_query(c, q); });
  std::printf("  %-34s p50 %6.1f ms  p95 %6.1f ms | reference p50 %7.1f ms  p95 %7.1f ms | %6lld rows, %s\n",
              label.c_str(), now.p50, now.p95, before.p50, before.p95,
              static_cast<long long>(answer["total"].get<int64_t>()),
              same_answer(answer, reference) ? "same answer" : "ANSWER DIFFERS");
}

void query_figures(crumbs::Connection& c, const std::vector<std::string>& keys) {
  std::printf("queries at %lld crumbs (20 runs each, a connection per run; reference: the earlier query path, 3 runs):\n",
              static_cast<long long>(crumb_count(c)));
  // Twelve cases: three sorts, each with and without the "kick" search, and each of those with and
  // without the key filter.
  for (const char* sort : {"newest", "name", "usage"}) {
    for (bool search : {false, true}) {
      for (bool filtered : {false, true}) {
        crumbs::CrumbQuery q;
        q.sort = sort;
        if (search) q.filter.search = "kick";
        if (filtered) q.filter.project_keys = keys;
        query_figure(c, q, std::string(sort) + (search ? ", search" : "") + (filtered ? ", 3,000-key filter" : ""));
      }
    }
  }
}

// Queries over an index kept by an earlier run; the filter names its projects that are not copies.
int queries_only(const std::string& index) {
  const auto t = Clock::now();
  auto c = crumbs::open_index(index, "bench");
  std::printf("%-28s %7.3f s  (the query counts are made again when the index's stamp is stale)\n", "opening the kept index",
              seconds_since(t));
  std::vector<std::string> keys;
  // Compares each path's leading length(COPY_FOLDER) characters with the prefix, so the filter
  // keys are every project that is not a copy.
  auto st = c->db.prepare("SELECT project_key FROM project WHERE substr(path, 1, length(?1)) <> ?1");
  st.bind(1, std::string_view(COPY_FOLDER));
  while (st.step()) keys.emplace_back(st.column_text(0));
  query_figures(*c, keys);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering, so each figure appears as soon as its line is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int64_t target = argc > 2 ? std::atoll(argv[2]) : 300000;
  const std::string kept = argc > 3 ? argv[3] : "";
  // Arguments are the project count (default 3000), the crumb target (default 300000) and an index
  // path. When that path is an existing file, only the queries run against it.
  if (!kept.empty() && util::stat_path(kept).is_file) return queries_only(kept);
  // The temp folder is cleared first, so files from an earlier run are not counted.
  const std::string root = util::from_path(std::filesystem::temp_directory_path() / "wrenly-crumbs-bench");
  std::filesystem::remove_all(util::to_path(root));
  std::printf("corpus: %d generated projects in %s\n", count, root.c_str());
  const std::vector<std::string> paths = write_corpus(root + "/beats", count);

  // Reference: only reading the same files through the FLP reader.
  auto t = Clock::now();
  size_t notes = 0;
  for (const std::string& p : paths) {
    // The summed note count is printed, so the parsed results are used.
    for (const auto& pat : flp::parse_file(p).project.patterns) notes += pat.notes.size();
  }
  const double read_s = seconds_since(t);
  std::printf("%-28s %7.3f s  %8.0f projects/s  (%zu notes)\n", "reading only (reference)", read_s, count / read_s, notes);

  // A given index path that is not yet a file is built here. Neither the corpus nor the index is
  // removed at the end in that case.
  auto c = crumbs::open_index(kept.empty() ? root + "/crumbs_index.db" : kept, "bench");
  t = Clock::now();
  crumbs::build_index(*c, paths, {});
  const double cold = seconds_since(t);
  std::printf("%-28s %7.3f s  %8.0f projects/s  %8.0f crumbs/s  (%lld crumbs; includes the 25 ms pauses)\n",
              "cold full build", cold, count / cold, static_cast<double>(crumb_count(*c)) / cold,
              static_cast<long long>(crumb_count(*c)));
  build_figure("pass, nothing changed", *c, paths);
  // Sets a new mtime on every tenth project (0, 10, 20, ...), which is 300 of 3,000.
  for (size_t i = 0; i < paths.size(); i += 10) util::set_mtime(paths[i], 1.7e9 + static_cast<double>(i));
  build_figure("pass, 10% changed", *c, paths);

  grow_to(*c, paths, target, COPY_FOLDER);
  crumbs::refresh_meta(*c);  // as the end of a build pass does
  std::vector<std::string> keys;
  // The filter keys come from the generated projects only; the copies are left out.
  for (const std::string& p : paths) keys.push_back(crumbs::normalize_project_path(p));
  query_figures(*c, keys);
  // Closes the index before its folder is removed.
  c.reset();
  if (kept.empty()) std::filesystem::remove_all(util::to_path(root));
  return 0;
}
