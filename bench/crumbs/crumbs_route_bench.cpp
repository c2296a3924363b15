// /api/crumbs while the index build runs, beside query_crumbs called directly in the same run.
//
//   build/bench/crumbs_route_bench [projects=3000] [target crumbs=300000]
//
// The generated corpus is indexed and then grown with copies to about `target` crumbs; the library's
// beat list holds the corpus's projects, so the route always applies their 3,000-key project filter
// and the direct figures use the same keys. Then a forced build runs over the corpus (it rewrites
// every project in batches, the write load a build puts beside the reads) and the same queries are
// timed through the route and directly while it runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "corpus.h"
#include "crumbs/context.h"
#include "crumbs/service.h"
#include "crumbs_core/index.h"
#include "crumbs_core/query.h"
#include "scan/project_scan.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"

using namespace wrenly;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::vector<std::string> write_corpus(const std::string& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto b = crumbs::corpus::project(static_cast<uint32_t>(i));
    const std::string sub = util::path_join(dir, std::to_string(2018 + i % 8));
    std::filesystem::create_directories(util::to_path(sub));
    const std::string p = util::path_join(sub, "Beat " + std::to_string(i) + ".flp");
    util::atomic_write(p, std::string(b.begin(), b.end()));
    paths.push_back(p);
  }
  return paths;
}

// The scan's beat list for the corpus, published as the memory cache (no disk scan needed).
void publish_beats(const std::vector<std::string>& paths) {
  scan::BeatRows rows;
  for (const std::string& p : paths) {
    scan::BeatRow r;
    r.flp_path = p;
    r.id = scan::beat_id_for_path(p);
    r.name = util::stem(p);
    r.year = 2018;
    r.daw_type = "FL Studio";
    rows.push_back(std::make_shared<const scan::BeatRow>(std::move(r)));
  }
  scan::project_scanner().install(std::make_shared<const scan::BeatRows>(std::move(rows)));
}

int64_t crumb_count(crumbs::Connection& c) {
  auto st = c.db.prepare("SELECT COUNT(*) FROM crumb");
  return st.step() ? st.column_int(0) : 0;
}

void grow_to(crumbs::Connection& c, const std::vector<std::string>& paths, int64_t target) {
  std::vector<crumbs::Extraction> base;
  for (const std::string& p : paths) base.push_back(crumbs::extract_crumbs(p));
  for (int copy = 1; crumb_count(c) < target; ++copy) {
    std::vector<crumbs::Extraction> batch;
    for (crumbs::Extraction e : base) {
      e.project.path = "/copies/" + std::to_string(copy) + "/" + util::base_name(e.project.path);
      e.project.project_key = e.project.path;
      e.project.mtime += copy * 10000;
      for (auto& cr : e.crumbs) cr.project_key = e.project.project_key;
      batch.push_back(std::move(e));
      if (batch.size() == 500) crumbs::replace_projects(c, batch), batch.clear();
    }
    crumbs::replace_projects(c, batch);
  }
  crumbs::refresh_meta(c);
}

struct Case {
  std::string label;
  std::string query;  // of the route
  crumbs::CrumbQuery direct;
};

struct Figures {
  std::vector<double> route, direct;
};

void print(const char* when, const Case& k, Figures& f) {
  auto pct = [](std::vector<double>& v, int p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * p / 100)];
  };
  std::printf("  %-9s %-30s route p50 %7.1f p95 %7.1f ms | direct p50 %7.1f p95 %7.1f ms  (%zu/%zu runs)\n", when,
              k.label.c_str(), pct(f.route, 50), pct(f.route, 95), pct(f.direct, 50), pct(f.direct, 95), f.route.size(),
              f.direct.size());
}

// One route call and one direct call of a case, alternating.
void sample(test::TestApp& app, const Case& k, Figures& f) {
  auto t = Clock::now();
  const auto res = app.get("/api/crumbs?" + k.query);
  f.route.push_back(ms_since(t));
  if (res.status != 200) std::printf("  route answered %d: %s\n", res.status, res.body.substr(0, 200).c_str());
  auto c = crumbs::crumbs_connect();
  t = Clock::now();
  crumbs::query_crumbs(*c, k.direct);
  f.direct.push_back(ms_since(t));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int64_t target = argc > 2 ? std::atoll(argv[2]) : 300000;
  test::TestApp app;
  const std::string lib = app.dir().file("beats");
  std::printf("corpus: %d generated projects in %s\n", count, lib.c_str());
  const std::vector<std::string> paths = write_corpus(lib, count);
  app.set_config(util::Json{{"beats_root", lib}});
  publish_beats(paths);

  {
    auto c = crumbs::crumbs_connect();
    auto t = Clock::now();
    crumbs::build_index(*c, paths, {}, {.batch_sleep = 0});
    std::printf("first build %.1f s; growing to %lld crumbs\n", ms_since(t) / 1000, static_cast<long long>(target));
    grow_to(*c, paths, target);
    std::printf("index: %lld crumbs\n", static_cast<long long>(crumb_count(*c)));
  }

  std::vector<std::string> keys;
  for (const std::string& p : paths) keys.push_back(crumbs::normalize_project_path(p));
  std::vector<Case> cases;
  for (const char* sort : {"newest", "name", "usage"}) {
    for (bool search : {false, true}) {
      Case k;
      k.label = std::string(sort) + (search ? ", search" : "") + ", 3,000 keys";
      k.query = std::string("sort=") + sort + (search ? "&search=kick" : "");
      k.direct.sort = sort;
      if (search) k.direct.filter.search = "kick";
      k.direct.filter.project_keys = keys;
      cases.push_back(k);
    }
  }

  {
    // The route's own part: joining the library (visible projects, metadata, project filters).
    std::vector<double> ms;
    auto c = crumbs::crumbs_connect();
    for (int i = 0; i < 15; ++i) {
      const auto t = Clock::now();
      crumbs::crumbs_filtered_project_keys(*c, {{"sort", "newest"}});
      ms.push_back(ms_since(t));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("library join alone (3,000 beats): p50 %.1f ms, p95 %.1f ms\n", ms[7], ms[14]);
  }
  std::printf("idle (no build), 15 runs each:\n");
  for (const Case& k : cases) {
    Figures f;
    for (int i = 0; i < 15; ++i) sample(app, k, f);
    print("idle", k, f);
  }

  std::printf("while a forced build runs (cases taken in turn until it ends):\n");
  publish_beats(paths);
  const auto started = app.post("/api/crumbs/build", {{"action", "start"}, {"force", true}});
  if (started.status != 200) {
    std::printf("the build did not start: %s\n", started.body.c_str());
    return 1;
  }
  std::vector<Figures> during(cases.size());
  const auto t = Clock::now();
  for (size_t i = 0; crumbs::crumbs_build_running(); ++i) sample(app, cases[i % cases.size()], during[i % cases.size()]);
  std::printf("  (the build took %.1f s)\n", ms_since(t) / 1000);
  for (size_t i = 0; i < cases.size(); ++i) print("building", cases[i], during[i]);
  return 0;
}
