// A small project library on disk with its own scanner, settings, audio index and user-data folder,
// for the incremental scan and watcher tests.
#pragma once

#include "scan/audio_index.h"
#include "scan/incremental.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/paths.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace wrenly::scan::testing {

// The machine's clocks moved by a settable offset (file times written now stay comparable).
class OffsetClock : public util::Clock {
 public:
  double monotonic() override { return util::system_clock().monotonic() + offset_; }
  double wall() override { return util::system_clock().wall() + offset_; }
  void sleep_for(double seconds) override { advance(seconds); }
  void advance(double seconds) { offset_ = offset_ + seconds; }

 private:
  std::atomic<double> offset_{0};
};

inline double now_wall() { return util::system_clock().wall(); }

// Projects/
//   2024/Beat A/Beat A.flp   2024/Beat B/Beat B.flp   2024/Beat C/Beat C.flp
//   2023/Old/Old.flp         Audio Only/loop.wav
// Every file and folder a day old.
struct Library {
  test::TempDir data;
  test::TempDir tree;
  OffsetClock clock;
  std::shared_ptr<settings::Values> values = std::make_shared<settings::Values>();
  std::unique_ptr<AudioIndex> audio;
  std::unique_ptr<ProjectScanner> scanner;
  std::function<void()> during_scan;  // runs inside each scan after the walk
  double old_time = now_wall() - 86400;

  Library() {
    app::set_app_paths(app::make_app_paths(data.path(), data.path(), data.path()));
    values->beats_root = root();
    values->beats_roots = {root()};
    for (const char* p : {"2024/Beat A/Beat A.flp", "2024/Beat B/Beat B.flp", "2024/Beat C/Beat C.flp",
                          "2023/Old/Old.flp", "Audio Only/loop.wav"})
      tree.write(std::string("Projects/") + p, "data", old_time);
    age_folders();
    AudioIndexEnv aenv;
    aenv.clock = &clock;
    auto v = values;
    aenv.export_folders = [v] { return v->export_folders; };
    audio = std::make_unique<AudioIndex>(aenv);
    ScanEnv env;
    env.clock = &clock;
    env.audio_index = audio.get();
    env.index_file_in_background = false;
    env.settings = [v] { return std::shared_ptr<const settings::Values>(v); };
    const std::string index = data.path() + "/project_index_v060.json";
    env.index_file = [index] { return index; };
    env.before_identity_write_back = [this] {
      if (during_scan) during_scan();
    };
    scanner = std::make_unique<ProjectScanner>(env);
  }

  std::string root() const { return tree.path() + "/Projects"; }
  // Native separators, as the scan writes them.
  std::string path(const std::string& rel) const { return util::normpath(root() + "/" + rel); }
  std::string index_file() const { return scanner->index_file(); }

  void age_folders() {
    namespace fs = std::filesystem;
    for (auto& e : fs::recursive_directory_iterator(root()))
      if (e.is_directory() && !e.is_symlink()) util::set_mtime(util::from_path(e.path()), old_time);
    util::set_mtime(root(), old_time);
  }

  IncrementalEnv env() {
    IncrementalEnv e;
    e.scanner = scanner.get();
    return e;
  }

  BeatRowsPtr full_scan() { return scanner->scan_beats(true, false); }
  BeatRowsPtr incremental() { return scan_beats_incremental(true, env()); }

  const BeatRow* row(const BeatRowsPtr& rows, const std::string& rel) const {
    // The row keeps the root as configured ("/" after it on Windows too), so the forms are compared.
    const std::string p = path(rel);
    for (const auto& r : *rows)
      if (util::normpath(r->flp_path) == p) return r.get();
    return nullptr;
  }

  std::string meta_text(const char* key) const {
    auto m = scanner->meta_snapshot().to_json();
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  int64_t meta_int(const char* key) const {
    auto m = scanner->meta_snapshot().to_json();
    auto it = m.find(key);
    return it != m.end() && it->is_number() ? it->get<int64_t>() : -1;
  }
};

// Polls pred until it holds or timeout seconds pass.
inline bool eventually(const std::function<bool()>& pred, double timeout = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace wrenly::scan::testing
