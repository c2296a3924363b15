// Library store figures on a 10,000-beat library: one rating edit (load, change, save) and a cold
// load, beside the cost of a bare one-row commit with the same durability settings (the floor the
// disk sets for any edit on this machine). The CPU column of the edit is the work outside the disk.
#include "library/detail.h"
#include "library/library.h"
#include "library/sqlite.h"

#include "util/app.h"
#include "util/crypto.h"
#include "util/fs.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace wrenly;

namespace {

constexpr int kBeats = 10000;

std::string beat_id(int i) { return "c:/users/producer/music/projects/2025/session " + std::to_string(i) + "/beat v" + std::to_string(i % 7) + ".flp"; }

// A user-data folder holding a saved library of kBeats realistic records.
struct Library {
  std::string dir;
  Library() {
    dir = (fs::temp_directory_path() / ("wrenly-bench-" + util::random_hex(6))).string();
    fs::create_directories(dir);
    app::set_app_paths(app::make_app_paths(dir, dir, dir));
    library::Document doc;
    for (int i = 0; i < kBeats; ++i) {
      library::BeatMeta& m = doc.beats.get_or_create(beat_id(i));
      m.rating = i % 6;
      m.project_uid = "prj_" + util::random_hex(8);
      m.path_aliases = {beat_id(i)};
      m.stable_fingerprints = {".flp|beat v " + std::to_string(i) + "|123456|1700000000"};
      if (i % 3 == 0) m.tags = {"🔥 Must finish", "dark"};
      if (i % 4 == 0) m.genre = {"Trap"};
      if (i % 5 == 0) {
        m.bounce.wav.path = "c:/renders/beat " + std::to_string(i) + ".wav";
        m.bounce.wav.last_success_at = "2026-01-01T00:00:00Z";
        m.bounce.wav.output_size = 41234567;
      }
      if (i % 10 == 0) m.notes = "needs a better bridge, try the pad from session " + std::to_string(i);
    }
    library::save_data(doc);
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Library& lib() {
  static Library l;  // its folder is removed at exit
  return l;
}

void BM_RatingEdit(benchmark::State& state) {
  lib();
  int i = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::BeatMeta* m = doc.beats.find_mut(beat_id((i * 37) % kBeats));
    m->rating = (m->rating + 1) % 6;
    library::save_data(doc);
    rows += library::last_write_stats().rows_touched;
    ++i;
  }
  state.counters["rows_written_per_edit"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RatingEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OneRowCommitReference(benchmark::State& state) {
  lib();
  std::string path = lib().dir + "/reference.db";
  library::sql::Database db(path, library::sql::Database::Mode::ReadWriteCreate, 15000);
  db.exec("PRAGMA journal_mode=DELETE");
  db.exec("PRAGMA synchronous=FULL");
  db.exec("CREATE TABLE IF NOT EXISTS t (id TEXT PRIMARY KEY, v TEXT NOT NULL)");
  int i = 0;
  for (auto _ : state) {
    library::sql::Transaction tx(db);
    db.prepare("INSERT INTO t(id, v) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET v = excluded.v")
        .bind(1, std::string("k"))
        .bind(2, std::to_string(i++))
        .run();
    tx.commit();
  }
}
BENCHMARK(BM_OneRowCommitReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ColdLoad(benchmark::State& state) {
  lib();
  for (auto _ : state) {
    library::detail::forget_store_state();
    auto doc = library::load_data_readonly();
    if (doc->beats.size() != static_cast<size_t>(kBeats)) state.SkipWithError("wrong beat count");
  }
}
BENCHMARK(BM_ColdLoad)->Unit(benchmark::kMillisecond);

void BM_ReadonlyLoadCached(benchmark::State& state) {
  lib();
  library::load_data_readonly();
  for (auto _ : state) benchmark::DoNotOptimize(library::load_data_readonly());
}
BENCHMARK(BM_ReadonlyLoadCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
