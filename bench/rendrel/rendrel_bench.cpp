// MP3 encoding of a 3-minute 44.1 kHz stereo master (in times real time), and one WAV job through
// the render driver beside the same stand-in FL Studio run on its own: the difference is the
// driver's own time per job (staging, supervision, finding, settling, verifying, moving).
//
//   build/bench/bench_rendrel
#include "platform/child_process.h"
#include "rendrel/driver.h"
#include "rendrel/fixture.h"
#include "rendrel/mp3.h"
#include "rendrel/stand_in.h"
#include "rendrel/wav_fixture.h"
#include "support/test_app.h"
#include "util/fs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace wrenly::rendrel {
namespace {

constexpr double MASTER_SECONDS = 180;

void BM_Mp3Encode3MinStereo441(benchmark::State& state) {
  test::TempDir dir;
  std::string src = dir.write("master.wav", test::wav_file({.rate = 44100, .seconds = MASTER_SECONDS}));
  std::string dst = dir.file("out.mp3");
  for (auto _ : state) {
    rendrel_wav_to_mp3(src, dst, RENDREL_MP3_BITRATE, [] { return false; });
    std::filesystem::remove(dst);
  }
  state.counters["x_real_time"] =
      benchmark::Counter(MASTER_SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3Encode3MinStereo441)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stand-in renders a 180 s WAV of 8 kHz stereo after `delay` seconds (FL Studio's render time).
const char* SCENARIO = "delay=2\nseconds=180\n";

struct Bench {
  test::FlStandIn fl;
  test::TempDir lib;
  test::TestApp app;
  std::string project;
  Bench() {
    test::reset_render_state();
    RendrelContext c;
    c.host = std::make_shared<test::StandInHost>(fl.exe());
    configure_rendrel(c);
    app.set_config(util::Json{{"beats_root", lib.path()}});
    lib.write("Beat/scenario.txt", SCENARIO);
    project = lib.write("Beat/Beat.flp", "FLhd");
  }
};

void BM_StandInAlone(benchmark::State& state) {
  Bench b;
  std::string out = b.lib.file("Beat/alone");
  for (auto _ : state) {
    std::string error;
    auto child = platform::start_child({b.fl.exe(), "/R", b.project, "/Ewav", "/O" + out}, b.lib.file("Beat"), &error);
    while (child && !child->poll()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::filesystem::remove(out + ".wav");
  }
}
BENCHMARK(BM_StandInAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// With the shipped timings (search, settle and exit grace as FL Studio needs them).
void BM_DriverJob(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    std::string out = rendrel_resolve_output(b.project, "wav", "", "new");
    RenderResult r = rendrel_run_fl_staged(b.project, out, "wav", "beat", "new");
    if (!r.ok) state.SkipWithError(r.error.c_str());
    std::filesystem::remove(r.path);
  }
}
BENCHMARK(BM_DriverJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace wrenly::rendrel

BENCHMARK_MAIN();
