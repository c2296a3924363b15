#include "api/project_tempo.h"

#include "metadata/flp_meta.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"

#include <utility>
#include <vector>

namespace wrenly::api {

namespace {

constexpr int kFileVersion = 1;

bool is_flp(const scan::BeatRow& row) { return !row.audio_only && util::ends_with_icase(row.flp_path, ".flp"); }

}  // namespace

ProjectTempos::ProjectTempos(std::string file, Reader reader) : file_(std::move(file)), reader_(std::move(reader)) {
  load();
}

ProjectTempos::~ProjectTempos() = default;

void ProjectTempos::load() {
  auto text = util::read_file(file_);
  if (!text) return;
  util::Json doc = util::parse_or_discard(*text);
  if (!doc.is_object() || doc.value("version", 0) != kFileVersion) return;
  auto projects = doc.find("projects");
  if (projects == doc.end() || !projects->is_object()) return;
  for (auto& [path, entry] : projects->items()) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number()) continue;
    Known k;
    k.modified = entry[0].get<double>();
    if (entry[1].is_number()) k.bpm = entry[1].get<double>();
    known_[path] = k;
  }
}

void ProjectTempos::save() {
  util::Json projects = util::Json::object();
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& [path, k] : known_)
      projects[path] = util::Json::array({k.modified, k.bpm ? util::Json(*k.bpm) : util::Json(nullptr)});
  }
  util::Json doc = {{"version", kFileVersion}, {"projects", std::move(projects)}};
  try {
    util::atomic_write(file_, util::dump(doc));
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Could not save the project tempos: ") + e.what(), "warning");
  }
}

std::optional<double> ProjectTempos::find(const std::string& flp_path, double modified) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = known_.find(flp_path);
  if (it == known_.end() || it->second.modified != modified) return std::nullopt;
  return it->second.bpm;
}

void ProjectTempos::refresh_now(const scan::BeatRows& rows) {
  size_t unsaved = 0;
  for (const scan::BeatRowPtr& r : rows) {
    const scan::BeatRow& row = *r;
    if (!is_flp(row)) continue;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = known_.find(row.flp_path);
      if (it != known_.end() && it->second.modified == row.modified) continue;
    }
    std::optional<double> bpm;
    try {
      bpm = reader_(row.flp_path);
    } catch (const std::exception& e) {
      util::log_runtime("Project tempo of '" + row.flp_path + "' not read: " + e.what(), "warning");
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      known_[row.flp_path] = Known{row.modified, bpm};
      if (bpm) ++version_;
    }
    if (++unsaved >= PROJECT_TEMPO_SAVE_EVERY) {
      save();
      unsaved = 0;
    }
  }
  if (unsaved) save();
}

void ProjectTempos::refresh(scan::BeatRowsPtr rows) {
  if (!rows) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (last_.lock() == rows) return;
    last_ = rows;
    if (running_) {
      pending_ = std::move(rows);
      return;
    }
    running_ = true;
  }
  std::shared_ptr<ProjectTempos> self = shared_from_this();
  util::spawn_thread("WrenlyTempoReader", [self, rows = std::move(rows)]() mutable {
    for (;;) {
      self->refresh_now(*rows);
      std::lock_guard<std::mutex> l(self->mu_);
      if (!self->pending_) {
        self->running_ = false;
        return;
      }
      rows = std::move(self->pending_);
    }
  });
}

int64_t ProjectTempos::version() const {
  std::lock_guard<std::mutex> l(mu_);
  return version_;
}

bool ProjectTempos::busy() const {
  std::lock_guard<std::mutex> l(mu_);
  return running_;
}

std::shared_ptr<ProjectTempos> project_tempos() {
  static std::mutex mu;
  static auto* slot = new std::shared_ptr<ProjectTempos>;
  std::string file = util::path_join(app::paths().user_data_dir, PROJECT_TEMPO_FILE);
  std::lock_guard<std::mutex> l(mu);
  if (!*slot || (*slot)->file() != file)
    *slot = std::make_shared<ProjectTempos>(file, [](const std::string& path) {
      return metadata::read_flp_metadata(path).bpm;
    });
  return *slot;
}

}  // namespace wrenly::api
