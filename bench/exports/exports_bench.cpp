// The backlog report over 10,000 rows, and bundle throughput beside a plain copy of the same files.
//
// Report: rows built in memory with a metadata record for every beat; the figure is building the
// report rows and writing the CSV. Bundles: 24 files of 4 MiB of random bytes (audio does not
// compress); figures in bytes per second for a plain file copy, the bundle writer (fast deflate for
// audio, as bundles and zip packs write it) and the same archive stored without compression.
#include "exports/bundles.h"
#include "exports/report.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/zip_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <unistd.h>

namespace wrenly::exports {
namespace {

namespace fs = std::filesystem;

// Names contain a comma and a pipe, so the CSV writer must handle those characters. Every third
// row has an up-to-date export, and every row has the same date text.
scan::BeatRowsPtr make_rows(size_t n) {
  auto rows = std::make_shared<scan::BeatRows>();
  for (size_t i = 0; i < n; ++i) {
    scan::BeatRow r;
    r.name = "Beat " + std::to_string(i) + ", type beat | 140bpm";
    r.flp_path = "/library/folder" + std::to_string(i / 2) + "/" + r.name + ".flp";
    r.id = scan::beat_id_for_path(r.flp_path);
    r.rel_folder = "library/folder" + std::to_string(i / 2);
    r.modified_str = "07 Mar 2024";
    r.daw_type = "FL Studio";
    if (i % 3 == 0) {
      r.has_export = true;
      r.export_state = "up_to_date";
      r.latest_export_path = "/library/" + r.name + ".wav";
    }
    rows->push_back(std::make_shared<const scan::BeatRow>(std::move(r)));
  }
  return rows;
}

// The document gets a record for every row before timing: a rating of i % 6, two tags and one
// artist. Only building the report rows and the CSV is timed.
void BM_BacklogReportCsv(benchmark::State& state) {
  LibraryView view;
  view.rows = make_rows(static_cast<size_t>(state.range(0)));
  auto doc = std::make_shared<library::Document>();
  for (size_t i = 0; i < view.rows->size(); ++i) {
    library::BeatMeta& m = library::get_or_create_beat_meta(*doc, (*view.rows)[i]->id);
    m.rating = static_cast<int>(i % 6);
    m.tags = {"\U0001F525 Must finish", "trap"};
    m.artists = {"Someone"};
  }
  view.doc = doc;
  view.fmt = "wav";
  for (auto _ : state) {
    std::string csv = backlog_report_csv(build_backlog_report_rows(view));
    benchmark::DoNotOptimize(csv);
  }
}
BENCHMARK(BM_BacklogReportCsv)->Arg(10000)->Unit(benchmark::kMillisecond);

struct Files {
  std::string dir;
  std::vector<std::string> paths;
  int64_t bytes = 0;
};

// Built once per process and shared by the three file benchmarks. The folder name includes the
// process id. The app's paths point into it, and an atexit handler removes it.
const Files& files() {
  static Files f = [] {
    Files out;
    out.dir = util::from_path(fs::temp_directory_path() / ("wrenly-bench-exports-" + std::to_string(::getpid())));
    fs::create_directories(util::to_path(out.dir) / "src");
    // The fixed seed gives the same bytes on every run. The generator keeps advancing across
    // files, so no two files are equal.
    std::mt19937_64 rng(42);
    // 4 << 20 is 4,194,304 bytes, a multiple of 8, so the loop fills every byte. The 24 files
    // total 100,663,296 bytes.
    std::string data(4 << 20, '\0');
    for (int i = 0; i < 24; ++i) {
      for (size_t k = 0; k + 8 <= data.size(); k += 8) {
        uint64_t v = rng();
        std::memcpy(&data[k], &v, 8);
      }
      std::string p = util::path_join(out.dir, "src/Beat " + std::to_string(i) + ".wav");
      util::atomic_write(p, data);
      out.paths.push_back(p);
      out.bytes += static_cast<int64_t>(data.size());
    }
    app::set_app_paths(app::make_app_paths(out.dir, out.dir, out.dir));
    std::atexit([] { std::error_code ec; fs::remove_all(util::to_path(files().dir), ec); });
    return out;
  }();
  return f;
}

void BM_PlainCopy(benchmark::State& state) {
  const Files& f = files();
  const fs::path dst = util::to_path(f.dir) / "copy";
  for (auto _ : state) {
    fs::create_directories(dst);
    for (const std::string& p : f.paths) fs::copy_file(util::to_path(p), dst / util::to_path(p).filename());
    // Removing the copies is left out of the timed span. Bytes per iteration are the full 24
    // files.
    state.PauseTiming();
    fs::remove_all(dst);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BundleWriter(benchmark::State& state) {
  const Files& f = files();
  std::vector<util::Json> beats;
  // One entry per file, each with a single export path. The bundle writer takes its input from
  // these entries.
  for (size_t i = 0; i < f.paths.size(); ++i)
    beats.push_back({{"id", std::to_string(i)}, {"name", "Beat " + std::to_string(i)}, {"has_export", true},
                     {"exports", {{{"path", f.paths[i]}}}}});
  BundleOptions o = bundle_default_options("artist_handoff");
  for (auto _ : state) {
    // Each iteration writes a full bundle with the default options for "artist_handoff". The file
    // is removed outside timing.
    auto [name, path] = write_export_bundle("artist_handoff", beats, o);
    state.PauseTiming();
    fs::remove(util::to_path(path));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_BundleWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipStoredReference(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    // Writes to a temporary file in the folder (prefix "ref-", suffix ".zip.tmp"). commit then
    // puts it at ref.zip. Every file is stored uncompressed.
    util::ZipWriter zip(f.dir, "ref-", ".zip.tmp");
    for (const std::string& p : f.paths) zip.add_file(util::base_name(p), p, util::ZIP_LEVEL_STORE);
    std::string target = util::path_join(f.dir, "ref.zip");
    zip.commit(target);
    state.PauseTiming();
    fs::remove(util::to_path(target));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_ZipStoredReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace wrenly::exports

BENCHMARK_MAIN();
