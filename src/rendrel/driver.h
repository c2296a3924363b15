// The render driver: turns one render job into one file on disk. The worker calls it once per job
// through this interface, so a fuller driver (staged copies, window automation, output acceptance,
// MP3 encoding) replaces the command-line one without touching the queue.
#pragma once

#include "rendrel/state.h"
#include "util/json.h"

#include <memory>
#include <string>

namespace wrenly::rendrel {

struct RenderResult {
  bool ok = false;
  std::string path;   // the final file on success
  std::string error;  // the failure text otherwise ("Cancelled." when the job was cancelled)
};

class RenderDriver {
 public:
  virtual ~RenderDriver() = default;
  // Renders the job towards output_path (resolve_output's answer at the start of the job).
  virtual RenderResult render(const RenderJob& job, const std::string& output_path) = 0;
  // Checks a finished file for the history entry: at least "ok" and "warnings".
  virtual Json verify(const std::string& path, const std::string& project_path, const std::string& beat_id);
};

// The file-name stem of a project's renders: unsafe characters to "_", trimmed, at most 140
// characters, "bounce" when nothing is left.
std::string rendrel_output_stem(const std::string& project_path);
// Where a render lands: the output folder when it exists, else the project's folder; under "new" a
// free numbered name beside an existing render, under "replace" the plain name.
std::string rendrel_resolve_output(const std::string& project_path, const std::string& fmt,
                                   const std::string& output_dir, const std::string& collision_policy);

// FL Studio started with its command-line render switches on a staged copy of the project (in the
// project's folder), supervised for exit, cancel and the time limit; the file it wrote is moved to a
// free output name. WAV only.
std::shared_ptr<RenderDriver> command_line_driver();

}  // namespace wrenly::rendrel
