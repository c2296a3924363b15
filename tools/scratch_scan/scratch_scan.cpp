/*
 * Runs one full project scan in a scratch user-data folder, named by tag and process id under the
 * temporary folder, and removes that folder afterwards. App paths are pointed there before
 * anything else is built. Settings and the audio index are local, and the scanner reaches them
 * through closures. The scanner is destroyed before the folder is deleted; the returned rows
 * outlive both.
 */
#include "scratch_scan.h"

#include "scan/audio_index.h"
#include "settings/settings.h"
#include "util/app.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace wrenly::tools {

scan::BeatRowsPtr scan_in_scratch_folder(const std::vector<std::string>& project_roots,
                                         const std::vector<std::string>& export_roots, const std::string& tag) {
  const std::string data = (fs::temp_directory_path() / (tag + "-" + std::to_string(::getpid()))).string();
  fs::create_directories(data);
  app::set_app_paths(app::make_app_paths(data, data, data));
  auto v = std::make_shared<settings::Values>();
  v->beats_roots = project_roots;
  v->beats_root = project_roots.empty() ? std::string() : project_roots.front();
  v->export_folders = export_roots;
  scan::AudioIndexEnv aenv;
  aenv.export_folders = [v] { return v->export_folders; };
  scan::AudioIndex audio(aenv);
  scan::ScanEnv env;
  env.audio_index = &audio;
  env.settings = [v] { return std::shared_ptr<const settings::Values>(v); };
  env.index_file = [data] { return data + "/index.json"; };
  scan::BeatRowsPtr rows;
  {
    scan::ProjectScanner scanner(env);
    // The scanner sits in its own block, so it is destroyed before remove_all runs.
    rows = scanner.scan_beats(true, false);
  }
  std::error_code ec;
  // Removal errors are caught in ec and ignored; the rows are returned either way.
  fs::remove_all(data, ec);
  return rows;
}

}  // namespace wrenly::tools
