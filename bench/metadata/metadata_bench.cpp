// Costs of the metadata readers: a project's tempo read cold (full parse) and from the cache
// (one stat and a lookup), the head scanner on a large project (bounded by its 256 KiB window),
// and tags of an MP3 through the tag library and through the program's own ID3v2 reader.
//
//   bench_metadata [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "flp_writer.h"
#include "metadata/flp_meta.h"
#include "metadata/id3.h"
#include "metadata/tags.h"

namespace fs = std::filesystem;
using namespace wrenly::metadata;
using wrenly::flp::testing::FlpWriter;
using wrenly::flp::testing::NoteRecord;
namespace fx = wrenly::metadata::testing;

namespace {

// A scratch folder removed when the program ends.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("wrenly_bench_meta_" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const fs::path p = dir / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
};

const Scratch& scratch() {
  static Scratch s;
  return s;
}

// A project of about `notes` x 24 bytes of note data with its tempo near the start.
std::vector<uint8_t> project(size_t notes, uint32_t milli_bpm) {
  FlpWriter w;
  w.dword(156, milli_bpm);
  for (uint16_t c = 0; c < 16; ++c) w.channel(c, 0, "Channel " + std::to_string(c));
  std::vector<NoteRecord> rec(notes);
  for (size_t i = 0; i < notes; ++i) rec[i].position = uint32_t(i * 24);
  w.word(65, 1).notes(rec);
  return w.bytes();
}

// Typical projects (about 200 KB each) plus the real samples when they are there.
const std::vector<std::string>& projects() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i) out.push_back(scratch().write("p" + std::to_string(i) + ".flp", project(8000, 120000 + i * 1000)));
    const char* env = std::getenv("WRENLY_FLP_SAMPLES_DIR");
    fs::path samples = env && *env ? fs::path(env) : fs::path(WRENLY_FLP_SAMPLES_DIR);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(samples, ec)) {
      if (e.path().extension() == ".flp") out.push_back(e.path().string());
    }
    return out;
  }();
  return paths;
}

void BM_ProjectTempoCold(benchmark::State& state) {
  const auto& paths = projects();
  for (auto _ : state) {
    FlpMetadataReader reader;  // empty cache: every file is parsed
    for (const std::string& p : paths) benchmark::DoNotOptimize(reader.read(p));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * paths.size()));
}
BENCHMARK(BM_ProjectTempoCold)->Unit(benchmark::kMillisecond);

void BM_ProjectTempoCached(benchmark::State& state) {
  const auto& paths = projects();
  FlpMetadataReader reader;
  for (const std::string& p : paths) reader.read(p);
  for (auto _ : state) {
    for (const std::string& p : paths) benchmark::DoNotOptimize(reader.read(p));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * paths.size()));
}
BENCHMARK(BM_ProjectTempoCached)->Unit(benchmark::kMicrosecond);

void BM_HeadScanLargeProject(benchmark::State& state) {
  // About 3 MB of small events with the tempo last: the scanner walks every event of its
  // 256 KiB window and stops there without finding it.
  FlpWriter w;
  for (uint32_t i = 0; i < 600000; ++i) w.dword(150, i);
  w.dword(156, 140000);
  static const std::string path = scratch().write("large.flp", w.bytes());
  for (auto _ : state) benchmark::DoNotOptimize(detect_bpm_from_flp_legacy(path));
  state.SetBytesProcessed(int64_t(state.iterations() * FLP_LEGACY_SCAN_BYTES));
}
BENCHMARK(BM_HeadScanLargeProject)->Unit(benchmark::kMicrosecond);

const std::string& tagged_mp3() {
  static const std::string path = [] {
    std::vector<uint8_t> bytes = fx::Id3Tag(4)
                                     .frame("TIT2", fx::text_body(fx::Enc::utf8, "Night Shift"))
                                     .frame("APIC", std::vector<uint8_t>(200000, 0x55))
                                     .frame("TBPM", fx::text_body(fx::Enc::utf16_bom_le, "140"))
                                     .frame("TKEY", fx::text_body(fx::Enc::latin1, "Am"))
                                     .padding(2048)
                                     .bytes();
    std::vector<uint8_t> audio = fx::mp3_audio();
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    return scratch().write("tagged.mp3", bytes);
  }();
  return path;
}

void BM_TagsThroughLibrary(benchmark::State& state) {
  const std::string& path = tagged_mp3();
  for (auto _ : state) benchmark::DoNotOptimize(read_audio_tags(path));
}
BENCHMARK(BM_TagsThroughLibrary)->Unit(benchmark::kMicrosecond);

void BM_TagsOwnId3Reader(benchmark::State& state) {
  const std::string& path = tagged_mp3();
  for (auto _ : state) benchmark::DoNotOptimize(detect_id3_bpm_key_legacy(path));
}
BENCHMARK(BM_TagsOwnId3Reader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
