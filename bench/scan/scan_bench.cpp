// Name matching and the audio index over a synthetic producer library.
//
//   bench_scan [--benchmark_filter=...]
//
// The library is written once per run into a temporary folder by tools/synthlib (the benchmark
// library: 5,000 projects, 15,000 renders beside them, 30,000 files in 1,000 export folders, a
// flat folder of 800 projects and 1,500 renders). Environment:
//   WRENLY_BENCH_LIBRARY=DIR   use the synthlib tree in DIR (written there, and kept, when DIR holds none)
//   WRENLY_BENCH_PROJECTS=N    a new tree has the benchmark proportions scaled to N projects
//
// Figures printed beside each other in the same run:
//   BM_ReferenceWalk           a plain walk that stats every file of the export folders (like
//                              `find ROOTS -printf '%s %T@\n'`), the yardstick of the index builds
//   BM_AudioIndexBuild/cold    a build after a reset (every folder read and tokenized);
//                              counter x_reference = time / reference walk
//   BM_AudioIndexBuild/reuse   a forced build with every folder unchanged (records reused)
//   BM_Tokenize                make_name_forms per name
//   BM_ScoreCandidates/full    every project against its candidates from the index lookup, full scores
//   BM_ScoreCandidates/bounded the same with the keep threshold (58): bounded scoring
//   BM_ScoreCandidates/screened the lookup's gather_scored: the same kept files, with candidates that
//                              share only generic tokens screened before scoring
//   BM_SimilarityRatio         the title similarity alone
#include <benchmark/benchmark.h>

#include "platform/dir_walker.h"
#include "scan/audio_index.h"
#include "scan/match.h"
#include "scan/similarity.h"
#include "scan/tokens.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

#include "synth_library.h"

#ifndef _WIN32
#include <ftw.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wrenly;

namespace {

constexpr std::string_view kProjectExts[] = {".als", ".cpr", ".flp", ".npr", ".ptx", ".rpp", ".song", ".reason",
                                              ".bwproject"};
constexpr std::string_view kBundleExts[] = {".logicx", ".band"};

bool has_ext(std::string_view name, const std::string_view* begin, const std::string_view* end) {
  std::string ext = util::to_lower_ascii(scan::split_ext(name));
  return std::find(begin, end, ext) != end;
}

struct Project {
  std::string name;        // without extension
  std::string path;
  std::string folder_real;
  double mtime = 0;
};

struct Library {
  std::vector<std::string> project_roots;
  std::vector<std::string> export_roots;
  std::vector<Project> projects;
  std::vector<std::string> audio_stems;  // export-folder audio, for the tokenizer
  double reference_seconds = 0;          // one plain stat walk of the export folders
  std::string error;
};

#ifndef _WIN32
int64_t g_walk_files = 0;
int count_entry(const char*, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_F) g_walk_files += (st->st_size >= 0) ? 1 : 0;
  return 0;
}
#endif

// The reference: every entry of the folders stat-ed, links not followed.
int64_t reference_walk(const std::vector<std::string>& roots) {
#ifndef _WIN32
  g_walk_files = 0;
  for (const auto& r : roots) nftw(r.c_str(), count_entry, 64, FTW_PHYS);
  return g_walk_files;
#else
  int64_t n = 0;
  for (const auto& r : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(r, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) {
        (void)it->file_size(ec);
        (void)it->last_write_time(ec);
        ++n;
      }
    }
  }
  return n;
#endif
}

using bench::peak_rss_mb;
using bench::seconds_of;

void collect_projects(Library& lib) {
  for (const auto& root : lib.project_roots) {
    platform::walk_tree(root, [&](platform::WalkDir& d) {
      const std::string real = util::resolve_path(d.path);
      std::vector<std::string> keep;
      for (const auto& e : d.entries) {
        const bool bundle = e.is_dir && has_ext(e.name, std::begin(kBundleExts), std::end(kBundleExts));
        const bool file = !e.is_dir && has_ext(e.name, std::begin(kProjectExts), std::end(kProjectExts));
        if (bundle || file) {
          Project p;
          p.name = std::string(scan::split_stem(e.name));
          p.path = platform::join_path(d.path, e.name);
          p.folder_real = real;
          p.mtime = util::stat_path(p.path).mtime;
          lib.projects.push_back(std::move(p));
        }
      }
      for (const auto& n : d.descend)
        if (n[0] != '.' && !has_ext(n, std::begin(kBundleExts), std::end(kBundleExts))) keep.push_back(n);
      d.descend = keep;
    });
  }
}

const Library& library() {
  static Library lib = [] {
    Library l;
    const bench::SynthLibrary& synth = bench::synth_library();
    if (!synth.error.empty()) {
      l.error = synth.error;
      return l;
    }
    l.project_roots = synth.project_roots;
    l.export_roots = synth.export_roots;
    collect_projects(l);
    for (const auto& root : l.export_roots) {
      platform::walk_tree(root, [&](platform::WalkDir& d) {
        for (const auto& e : d.entries)
          if (!e.is_dir && scan::is_audio_file_name(e.name)) l.audio_stems.emplace_back(scan::split_stem(e.name));
      });
    }
    reference_walk(l.export_roots);  // warm the cache
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, seconds_of([&] { reference_walk(l.export_roots); }));
    l.reference_seconds = best;
    std::fprintf(stderr, "bench_scan: %zu projects, %zu export audio files, reference walk %.1f ms\n",
                 l.projects.size(), l.audio_stems.size(), best * 1000);
    return l;
  }();
  return lib;
}

bool ready(benchmark::State& state) {
  const Library& lib = library();
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return false;
  }
  return true;
}

scan::AudioIndexEnv bench_env() {
  scan::AudioIndexEnv env;
  env.export_folders = [] { return library().export_roots; };
  return env;
}

void BM_ReferenceWalk(benchmark::State& state) {
  if (!ready(state)) return;
  int64_t files = 0;
  for (auto _ : state) files = reference_walk(library().export_roots);
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ReferenceWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AudioIndexBuild(benchmark::State& state) {
  if (!ready(state)) return;
  const bool reuse = state.range(0) == 1;
  scan::AudioIndex index(bench_env());
  index.build(true);  // warm: the reuse run starts from a complete index
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (!reuse) index.reset();
    total += seconds_of([&] { benchmark::DoNotOptimize(index.build(true)); });
    ++n;
  }
  auto stats = index.status().last_stats;
  state.counters["items"] = static_cast<double>(index.items()->size());
  if (stats) {
    state.counters["dirs_reused"] = static_cast<double>(stats->audio_dirs_reused);
    state.counters["dirs_changed"] = static_cast<double>(stats->audio_dirs_changed);
  }
  state.counters["x_reference"] = (total / static_cast<double>(n)) / library().reference_seconds;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.SetLabel(reuse ? "reuse" : "cold");
}
BENCHMARK(BM_AudioIndexBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Tokenize(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& stems = library().audio_stems;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan::make_name_forms(stems[i]));
    if (++i == stems.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tokenize);

// Every project scored against the candidates its tokens and folder bring from the index.
void BM_ScoreCandidates(benchmark::State& state) {
  if (!ready(state)) return;
  const int mode = static_cast<int>(state.range(0));  // 0 full, 1 bounded, 2 screened lookup
  static scan::AudioIndex index(bench_env());
  static const auto lookup = scan::build_audio_index_lookup(index.build());
  static const std::vector<scan::NameForms> forms = [] {
    std::vector<scan::NameForms> f;
    for (const auto& p : library().projects) f.push_back(scan::make_name_forms(p.name));
    return f;
  }();
  const auto& projects = library().projects;
  scan::AudioCandidateGatherer gatherer(lookup);
  scan::ScoreCounters counters;
  uint64_t kept = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < projects.size(); ++i) {
      if (mode == 2) {
        kept += gatherer.gather_scored(forms[i], projects[i].folder_real, projects[i].mtime, scan::AUDIO_KEEP_SCORE,
                                       &counters).size();
        continue;
      }
      const auto& cands = gatherer.gather(forms[i], projects[i].folder_real);
      for (const scan::AudioMeta* a : cands) {
        if (mode == 1) {
          auto r = scan::score_audio_match_at_least(forms[i], *a, projects[i].folder_real, projects[i].mtime,
                                                    scan::AUDIO_KEEP_SCORE, &counters);
          if (r) ++kept;
        } else {
          auto r = scan::score_audio_match(forms[i], *a, projects[i].folder_real, projects[i].mtime, &counters);
          if (r.matched || r.score >= scan::AUDIO_KEEP_SCORE) ++kept;
        }
      }
    }
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["projects"] = static_cast<double>(projects.size());
  state.counters["scores"] = static_cast<double>(counters.scored) / iters;
  state.counters["full_ratios"] = static_cast<double>(counters.full_ratios) / iters;
  state.counters["pruned"] = static_cast<double>(counters.pruned) / iters;
  state.counters["screened"] = static_cast<double>(counters.screened) / iters;
  state.counters["kept"] = static_cast<double>(kept) / iters;
  state.counters["scores_per_s"] = benchmark::Counter(static_cast<double>(counters.scored), benchmark::Counter::kIsRate);
  state.SetLabel(mode == 0 ? "full" : mode == 1 ? "bounded" : "screened");
}
BENCHMARK(BM_ScoreCandidates)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SimilarityRatio(benchmark::State& state) {
  if (!ready(state)) return;
  static const std::vector<std::string> cores = [] {
    std::vector<std::string> c;
    for (const auto& s : library().audio_stems) {
      c.push_back(scan::make_name_forms(s).core_or_loose());
      if (c.size() == 2000) break;
    }
    return c;
  }();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan::similarity_ratio(cores[i], cores[(i * 7 + 13) % cores.size()]));
    if (++i == cores.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimilarityRatio);

}  // namespace

BENCHMARK_MAIN();
