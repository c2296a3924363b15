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
#include "util/fs.h"
#include "util/paths.h"

using namespace wrenly;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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

int64_t crumb_count(crumbs::Connection& c) {
  auto st = c.db.prepare("SELECT COUNT(*) FROM crumb");
  return st.step() ? st.column_int(0) : 0;
}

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
void grow_to(crumbs::Connection& c, const std::vector<std::string>& paths, int64_t target) {
  std::vector<crumbs::Extraction> base;
  for (const std::string& p : paths) base.push_back(crumbs::extract_crumbs(p));
  for (int copy = 1; crumb_count(c) < target; ++copy) {
    std::vector<crumbs::Extraction> batch;
    for (crumbs::Extraction e : base) {
      e.project.path = "D:\\Copy " + std::to_string(copy) + "\\" + util::base_name(e.project.path);
      e.project.project_key = crumbs::normalize_project_path(e.project.path);
      e.project.mtime += copy * 10000;
      for (auto& cr : e.crumbs) cr.project_key = e.project.project_key;
      batch.push_back(std::move(e));
      if (batch.size() == 500) crumbs::replace_projects(c, batch), batch.clear();
    }
    crumbs::replace_projects(c, batch);
  }
}

void query_figure(crumbs::Connection& c, const crumbs::CrumbQuery& q, const char* label) {
  std::vector<double> ms;
  for (int i = 0; i < 15; ++i) {
    const auto t = Clock::now();
    const auto answer = crumbs::query_crumbs(c, q);
    ms.push_back(seconds_since(t) * 1000);
    if (answer["items"].empty() && i == 0) std::printf("  (no rows for %s)\n", label);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-44s p50 %7.1f ms   p95 %7.1f ms\n", label, ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int64_t target = argc > 2 ? std::atoll(argv[2]) : 300000;
  const std::string root = util::from_path(std::filesystem::temp_directory_path() / "wrenly-crumbs-bench");
  std::filesystem::remove_all(util::to_path(root));
  std::printf("corpus: %d generated projects in %s\n", count, root.c_str());
  const std::vector<std::string> paths = write_corpus(root + "/beats", count);

  // Reference: only reading the same files through the FLP reader.
  auto t = Clock::now();
  size_t notes = 0;
  for (const std::string& p : paths) {
    for (const auto& pat : flp::parse_file(p).project.patterns) notes += pat.notes.size();
  }
  const double read_s = seconds_since(t);
  std::printf("%-28s %7.3f s  %8.0f projects/s  (%zu notes)\n", "reading only (reference)", read_s, count / read_s, notes);

  auto c = crumbs::open_index(root + "/crumbs_index.db", "bench");
  t = Clock::now();
  crumbs::build_index(*c, paths, {});
  const double cold = seconds_since(t);
  std::printf("%-28s %7.3f s  %8.0f projects/s  %8.0f crumbs/s  (%lld crumbs; includes the 25 ms pauses)\n",
              "cold full build", cold, count / cold, static_cast<double>(crumb_count(*c)) / cold,
              static_cast<long long>(crumb_count(*c)));
  build_figure("pass, nothing changed", *c, paths);
  for (size_t i = 0; i < paths.size(); i += 10) util::set_mtime(paths[i], 1.7e9 + static_cast<double>(i));
  build_figure("pass, 10% changed", *c, paths);

  grow_to(*c, paths, target);
  crumbs::refresh_meta(*c);  // as the end of a build pass does
  std::printf("queries at %lld crumbs (15 runs each):\n", static_cast<long long>(crumb_count(*c)));
  std::vector<std::string> keys;
  for (const std::string& p : paths) keys.push_back(crumbs::normalize_project_path(p));
  for (const char* sort : {"newest", "name", "usage"}) {
    for (bool search : {false, true}) {
      for (bool filtered : {false, true}) {
        crumbs::CrumbQuery q;
        q.sort = sort;
        if (search) q.filter.search = "kick";
        if (filtered) q.filter.project_keys = keys;
        const std::string label = std::string(sort) + (search ? ", search" : "") + (filtered ? ", 3,000-key filter" : "");
        query_figure(*c, q, label.c_str());
      }
    }
  }
  c.reset();
  std::filesystem::remove_all(util::to_path(root));
  return 0;
}
