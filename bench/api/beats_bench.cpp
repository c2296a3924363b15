// /api/beats and rating edits on synthetic libraries of 1,000 to 20,000 beats.
//
// Rows are built in memory (the list route's cost does not depend on the disk) and the library
// document holds a record for every beat. Figures: the warm memory cache, a start from the project
// index file, and one client and 8 clients asking at once over real sockets.
#include "library/library.h"
#include "scan/project_index.h"
#include "scan/project_scan.h"
#include "shell/shell.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/time.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace wrenly {
namespace {

// Builds n rows in memory, two beats per folder (folder i/2), so 20,000 beats fill 10,000 folders.
// Each id comes from beat_id_for_path over the row's own path. Each row is moved into a shared_ptr
// to const.
scan::BeatRows make_rows(size_t n) {
  scan::BeatRows rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    scan::BeatRow r;
    std::string name = "Beat " + std::to_string(i) + " type beat 140bpm";
    r.flp_path = "/library/folder" + std::to_string(i / 2) + "/" + name + ".flp";
    r.id = scan::beat_id_for_path(r.flp_path);
    r.project_uid = "prj_" + std::to_string(1000000000000000ULL + i);
    r.name = name;
    r.folder = "/library/folder" + std::to_string(i / 2);
    r.rel_folder = "library/folder" + std::to_string(i / 2);
    // Each beat is 60 s older than the one before it. Beat 0 is at 1.7e9, and beat 999 is 59,940 s
    // earlier.
    r.modified = 1.7e9 - static_cast<double>(i) * 60;
    r.modified_str = scan::project_date_text(r.modified);
    r.year = 2023;
    r.daw_type = "FL Studio";
    // One export goes to every third beat (i = 0, 3, 6, ...), so 1,000 rows give 334 beats with an
    // export.
    if (i % 3 == 0) {
      scan::ExportEntry e =
          scan::make_entry(r.folder + "/" + name + ".wav", "exact", true, 100, "local", 41.3, r.modified + 30);
      r.exports.push_back(e);
      r.has_export = true;
      r.export_count = 1;
      r.export_state = "up_to_date";
      r.latest_export_modified = e.modified();
      r.latest_export_path = e.path();
    }
    rows.push_back(std::make_shared<const scan::BeatRow>(std::move(r)));
  }
  return rows;
}

// One test app and one row set, both of size n. When n is 0, nothing has been built yet.
struct Fixture {
  std::unique_ptr<test::TestApp> app;
  std::shared_ptr<const scan::BeatRows> rows;
  size_t n = 0;
};

// Every benchmark shares this static fixture. It is rebuilt only when the size changes, so runs of
// the same size reuse the app, rows and library document. The old app is destroyed before the new
// one is made, so the two never exist at once.
Fixture& fixture(size_t n) {
  static Fixture f;
  if (f.n == n) return f;
  f.app.reset();
  f.app = std::make_unique<test::TestApp>();
  f.rows = std::make_shared<const scan::BeatRows>(make_rows(n));
  {
    // The update lock is held across load, edit and save. Every beat gets a metadata record: its
    // rating cycles 0 to 5 (i % 6), and it gets two tags and a note.
    std::lock_guard<std::mutex> l(library::update_lock());
    library::Document doc = library::load_data();
    for (size_t i = 0; i < n; ++i) {
      library::BeatMeta& m = library::get_or_create_beat_meta(doc, (*f.rows)[i]->id);
      m.rating = static_cast<int>(i % 6);
      m.tags = {"\U0001F525 Must finish", "trap"};
      m.notes = "hook idea";
    }
    library::save_data(doc);
  }
  // The size is recorded only after the document is saved. Until then, a later call for the same n
  // rebuilds.
  f.n = n;
  return f;
}

void BM_BeatsWarmMemory(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  // Puts the fixture's rows into the scanner's memory cache, so each request lists them without
  // touching the disk.
  scan::project_scanner().install(f.rows);
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = f.app->get("/api/beats");
    // Only the size of the last answer is kept, and it is reported as MB.
    bytes = res.body.size();
    benchmark::DoNotOptimize(res.body.data());
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  // With kIsIterationInvariantRate, n times the iteration count is divided by the elapsed time,
  // and kInvert turns that into time per row. Example: 1,000 rows at 20 ms a request gives 20 µs
  // per row.
  state.counters["us_per_row"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_BeatsWarmMemory)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_BeatsFromCacheFile(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  std::string file = app::paths().project_index_file;
  // Written once, before timing, with the current scan key and time. Only the load and the listing
  // inside the loop are timed.
  scan::write_project_index_cache(file, *f.rows, scan::ScanMeta().to_json(), scan::project_scan_key(),
                                  util::now_epoch());
  for (auto _ : state) {
    // What the first request after a start does: read the file into memory and list it.
    scan::BeatRowsPtr rows = scan::project_scanner().load_index_cache_into_memory();
    if (!rows) state.SkipWithError("cache file not accepted");
    auto res = f.app->get("/api/beats");
    benchmark::DoNotOptimize(res.body.data());
  }
}
BENCHMARK(BM_BeatsFromCacheFile)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_BeatsClients(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  // Each iteration starts range(1) threads. Each thread opens its own client connection and sends
  // the token header. Thread start and connection setup fall inside the timed region. Real time is
  // used because the work runs on other threads.
  scan::project_scanner().install(f.rows);
  test::TestServer server;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    // Atomic because every client thread may increment it.
    std::atomic<int> failures{0};
    for (int64_t c = 0; c < state.range(1); ++c)
      clients.emplace_back([&] {
        httplib::Client cli("127.0.0.1", server.port());
        // Each client allows up to 60 s for a read.
        cli.set_read_timeout(60, 0);
        auto res = cli.Get("/api/beats", {{"X-Wrenly-Token", test::TestApp::token()}});
        if (!res || res->status != 200) ++failures;
      });
    for (auto& t : clients) t.join();
    if (failures) state.SkipWithError("a client failed");
  }
  state.counters["clients"] = static_cast<double>(state.range(1));
}
// Six runs in total: each library size with one client and with 8.
BENCHMARK(BM_BeatsClients)
    ->ArgsProduct({{1000, 5000, 20000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Small answers over one kept-alive connection, as the page's clicks send them, with and without
// TCP_NODELAY on the service's sockets. Args: 0 GET /api/tags, 1 a rating edit; TCP_NODELAY off (0)
// or on (1, as the program runs).
void BM_KeptAliveSmallRequests(benchmark::State& state) {
  Fixture& f = fixture(1000);
  scan::project_scanner().install(f.rows);
  // The server's socket option follows range(1). The client below always sets TCP_NODELAY, so only
  // the server side varies.
  test::TestServer server(state.range(1) != 0);
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);  // as browsers do
  const httplib::Headers token{{"X-Wrenly-Token", test::TestApp::token()}};
  // Edits target the middle row, index 500 of 1,000.
  const std::string id = (*f.rows)[f.n / 2]->id;
  int rating = 0;
  auto ask = [&]() {
    if (state.range(0) == 0) return cli.Get("/api/tags", token);
    // The rating cycles 1, 2, 3, 4, 5, 0, so each request differs from the previous one. The body
    // is a batch of one update for that id.
    rating = (rating + 1) % 6;
    std::string body = util::dump(util::Json{{"updates", {{{"id", id}, {"rating", rating}}}}});
    return cli.Post("/api/update_batch", token, body, "application/json");
  };
  for (auto _ : state) {
    auto res = ask();
    if (!res || res->status != 200) state.SkipWithError("a request failed");
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "GET /api/tags" : "rating edit") +
                 (state.range(1) ? ", TCP_NODELAY" : ", Nagle"));
}
BENCHMARK(BM_KeptAliveSmallRequests)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// In-process edits against a 10,000-beat library, with the same single-id batch as above.
void BM_RatingEdit(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  scan::project_scanner().install(f.rows);
  int rating = 0;
  const std::string id = (*f.rows)[f.n / 2]->id;
  for (auto _ : state) {
    rating = (rating + 1) % 6;
    auto res = f.app->post("/api/update_batch", {{"updates", {{{"id", id}, {"rating", rating}}}}});
    if (res.status != 200) state.SkipWithError("edit failed");
  }
  // Reports rows_touched from the last write only, not a sum over the iterations.
  state.counters["rows_written"] = static_cast<double>(library::last_write_stats().rows_touched);
}
BENCHMARK(BM_RatingEdit)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wrenly

BENCHMARK_MAIN();
