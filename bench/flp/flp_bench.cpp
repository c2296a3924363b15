// Throughput of the FL Studio project reader, each figure beside a plain copy or
// read of the same bytes made in the same run. Target: 200 MB/s or more.
//
//   bench_flp [--benchmark_filter=...]      (WRENLY_FLP_SAMPLES_DIR=folder to pick the samples)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "flp/reader.h"
#include "flp_writer.h"

namespace fs = std::filesystem;
using wrenly::flp::testing::Bytes;
using wrenly::flp::testing::FlpWriter;
using wrenly::flp::testing::NoteRecord;

namespace {

// A non-empty environment value overrides the folder fixed at build time.
fs::path samples_dir() {
  if (const char* env = std::getenv("WRENLY_FLP_SAMPLES_DIR"); env && *env) return env;
  return WRENLY_FLP_SAMPLES_DIR;
}

struct SampleSet {
  std::vector<fs::path> paths;
  std::vector<Bytes> files;
  size_t total = 0;
};

const SampleSet& samples() {
  // Loaded once, on first use. If the folder cannot be read, the error code stops the loop and the
  // set stays empty, so every sample benchmark skips. Only ".flp" files are taken, in directory
  // order, and paths[i] matches files[i].
  static const SampleSet set = [] {
    SampleSet s;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(samples_dir(), ec)) {
      if (e.path().extension() != ".flp") continue;
      std::ifstream in(e.path(), std::ios::binary);
      s.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      s.paths.push_back(e.path());
      s.total += s.files.back().size();
    }
    return s;
  }();
  return set;
}

// Notes are 48 apart, each 48 long, with keys in 36 to 95 and velocities in 64 to 127. Example: i
// = 10 gives position 480, key 36 + 70 % 60 = 46, velocity 74.
std::vector<NoteRecord> make_notes(int count, int rack) {
  std::vector<NoteRecord> notes;
  for (int i = 0; i < count; ++i) {
    notes.push_back({.position = uint32_t(i * 48), .rack = uint16_t(rack), .length = 48,
                     .key = uint16_t(36 + (i * 7) % 60), .velocity = uint8_t(64 + i % 64)});
  }
  return notes;
}

// A project shaped like a real FL 24 one: plugin states make up most of the bytes.
Bytes typical_project(bool with_tempo = true) {
  // Builds 150 patterns of 200 notes (30,000 notes) and 200 channels, each carrying a 10,000-byte
  // and a 52-byte blob. It ends with 127 entries of 1,000-byte blobs. with_tempo = false leaves
  // out the dword(156, ...) event.
  FlpWriter w("24.1.1.4234");
  w.fixed(159, {0x8A, 0x10, 0, 0});
  if (with_tempo) w.dword(156, 128000);
  for (int p = 1; p <= 150; ++p) w.word(65, uint16_t(p)).notes(make_notes(200, p % 200));
  for (int c = 0; c < 200; ++c) {
    w.channel(uint16_t(c), c % 3 == 0 ? 0 : 2, "Channel " + std::to_string(c));
    w.text(201, c % 3 == 0 ? "" : "Sytrus");
    if (c % 3 == 0) w.text(196, "%FLStudioUserData%\\Audio\\Sliced audio\\sample_" + std::to_string(c) + ".wav");
    w.dword(132, uint32_t(c | (c << 16))).byte_event(22, uint8_t(c % 100));
    w.blob(212, Bytes(52, 1)).blob(213, Bytes(10000, uint8_t(c)));
    if (c % 10 == 0) w.word(65, uint16_t(c / 10 + 1)).text(193, "Pattern " + std::to_string(c));
  }
  w.word(99, 1);
  for (int i = 0; i < 127; ++i) w.text(204, "Insert " + std::to_string(i)).blob(236, Bytes(1000, 0));
  return w.bytes();
}

// Worst case per byte: almost everything is note records.
Bytes note_heavy_project() {
  // 125 patterns of 1,000 notes (125,000 notes) on 16 racks, with little else.
  FlpWriter w("24.1.1.4234");
  w.dword(156, 140000);
  for (int p = 1; p <= 125; ++p) w.word(65, uint16_t(p)).notes(make_notes(1000, p % 16));
  for (int c = 0; c < 16; ++c) w.channel(uint16_t(c), 2, "Synth " + std::to_string(c));
  return w.bytes();
}

// Sets the byte rate and a "bytes" counter. MegabyteReporter reads that counter for its table.
void set_rate(benchmark::State& state, size_t bytes_per_iteration) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes_per_iteration));
  state.counters["bytes"] = double(bytes_per_iteration);
}

// ---------------------------------------------------------------- samples

void BM_Samples_Parse(benchmark::State& state) {
  const SampleSet& s = samples();
  // Skipped when no sample was found.
  if (s.files.empty()) return state.SkipWithError("no sample projects found");
  for (auto _ : state) {
    for (const Bytes& b : s.files) {
      auto r = wrenly::flp::parse_bytes(b);
      benchmark::DoNotOptimize(r);
    }
  }
  set_rate(state, s.total);
}
BENCHMARK(BM_Samples_Parse);

void BM_Samples_ScanTempo(benchmark::State& state) {
  const SampleSet& s = samples();
  if (s.files.empty()) return state.SkipWithError("no sample projects found");
  for (auto _ : state) {
    for (const Bytes& b : s.files) benchmark::DoNotOptimize(wrenly::flp::scan_tempo(b));
  }
  set_rate(state, s.total);
}
BENCHMARK(BM_Samples_ScanTempo);

void BM_Samples_Memcpy(benchmark::State& state) {
  const SampleSet& s = samples();
  if (s.files.empty()) return state.SkipWithError("no sample projects found");
  // Copies every sample into one buffer back to back, as a reference for BM_Samples_Parse.
  // ClobberMemory keeps the copies from being dropped.
  Bytes dst(s.total);
  for (auto _ : state) {
    size_t at = 0;
    for (const Bytes& b : s.files) {
      std::memcpy(dst.data() + at, b.data(), b.size());
      at += b.size();
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, s.total);
}
BENCHMARK(BM_Samples_Memcpy);

// From disk (page cache): the reader against a plain read of the same files.
void BM_Samples_ParseFile(benchmark::State& state) {
  const SampleSet& s = samples();
  if (s.files.empty()) return state.SkipWithError("no sample projects found");
  for (auto _ : state) {
    for (const fs::path& p : s.paths) {
      auto r = wrenly::flp::parse_file(p.string());
      benchmark::DoNotOptimize(r);
    }
  }
  set_rate(state, s.total);
}
BENCHMARK(BM_Samples_ParseFile);

// A plain read of each file, sized with seekg/tellg, as the reference for BM_Samples_ParseFile.
void BM_Samples_ReadFile(benchmark::State& state) {
  const SampleSet& s = samples();
  if (s.files.empty()) return state.SkipWithError("no sample projects found");
  for (auto _ : state) {
    for (const fs::path& p : s.paths) {
      std::ifstream in(p, std::ios::binary);
      in.seekg(0, std::ios::end);
      Bytes b(size_t(in.tellg()));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
      benchmark::DoNotOptimize(b.data());
    }
  }
  set_rate(state, s.total);
}
BENCHMARK(BM_Samples_ReadFile);

// ---------------------------------------------------------------- synthetic ~3 MB

void BM_Synthetic_Parse(benchmark::State& state) {
  // Static, so the project is built once and not timed. A failed parse stops the run with the
  // reader's error.
  static const Bytes b = typical_project();
  for (auto _ : state) {
    auto r = wrenly::flp::parse_bytes(b);
    if (!r.ok()) return state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  set_rate(state, b.size());
  // 150 patterns of 200 notes each.
  state.counters["notes"] = 150 * 200;
}
BENCHMARK(BM_Synthetic_Parse);

void BM_Synthetic_NoteHeavyParse(benchmark::State& state) {
  static const Bytes b = note_heavy_project();
  for (auto _ : state) {
    auto r = wrenly::flp::parse_bytes(b);
    benchmark::DoNotOptimize(r);
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_Synthetic_NoteHeavyParse);

void BM_Synthetic_ScanTempoAtEnd(benchmark::State& state) {
  // The tempo as the very last event: the scanner walks everything.
  static const Bytes b = [] {
    // Made without the tempo event, so the only one is the appended event.
    Bytes t = typical_project(false);
    FlpWriter tail("");
    tail.dword(156, 99000);
    const Bytes extra = tail.bytes();
    // Appends the tail writer's output minus its first 22 bytes. It then writes the byte count
    // after offset 22 as 32 bits at offset 18.
    t.insert(t.end(), extra.begin() + 22, extra.end());
    const uint32_t len = uint32_t(t.size() - 22);
    std::memcpy(t.data() + 18, &len, 4);  // little-endian host
    return t;
  }();
  for (auto _ : state) {
    auto t = wrenly::flp::scan_tempo(b);
    // The run fails unless scan_tempo reads exactly 99.0 from the appended event.
    if (t != 99.0) return state.SkipWithError("tempo not found at the end");
    benchmark::DoNotOptimize(t);
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_Synthetic_ScanTempoAtEnd);

void BM_Synthetic_Memcpy(benchmark::State& state) {
  static const Bytes b = typical_project();
  Bytes dst(b.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), b.data(), b.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_Synthetic_Memcpy);

// The usual console output, then one line per benchmark in decimal MB/s of CPU time.
class MegabyteReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual output first. It then records a rate for each run that has a "bytes" counter,
  // no error and at least one iteration: bytes divided by CPU seconds per iteration, in decimal
  // MB/s. Example: 3,000,000 bytes at 10 ms of CPU per iteration gives 300 MB/s.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes");
      if (run.error_occurred || it == run.counters.end() || run.iterations == 0) continue;
      const double seconds = run.cpu_accumulated_time / double(run.iterations);
      if (seconds > 0) rates_.emplace_back(run.benchmark_name(), it->second.value / seconds / 1e6);
    }
  }
  // Prints the collected rates once, after every benchmark has run, in the order they were
  // reported.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %12s\n", "reader throughput (CPU time)", "MB/s");
    for (const auto& [name, rate] : rates_) std::printf("%-36s %12.1f\n", name.c_str(), rate);
  }

 private:
  std::vector<std::pair<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on any argument the library does not recognise.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MegabyteReporter reporter;
  // Output goes through the custom reporter, so the rate table follows the usual output.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
