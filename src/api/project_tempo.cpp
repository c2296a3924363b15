/*
 * Keeps a table from FL Studio project path to (modification time, tempo), loaded from a JSON file
 * at construction, filled by reading projects whose recorded time no longer matches, and written
 * back in batches. TempoFileReader streams the file into entries that load copies into known_.
 * refresh hands a list to one background thread that runs refresh_now, then any list queued
 * meanwhile. find answers lookups under the same mutex. version_ grows only when a read yields a
 * tempo.
 */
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

// Audio-only rows are skipped whatever their path ends with; the extension test ignores case, so
// ".FLP" counts too.
bool is_flp(const scan::BeatRow& row) { return !row.audio_only && util::ends_with_icase(row.flp_path, ".flp"); }

// Reads {"version": 1, "projects": {path: [modified, bpm or null], ...}} as it streams by: the file
// holds one entry per project, and building the whole document first made the page's first rows
// wait for it. Entries of another shape are passed over; so is everything when the version differs.
class TempoFileReader final : public util::Json::json_sax_t {
 public:
  struct Entry {
    std::string path;
    double modified = 0;
    std::optional<double> bpm;
  };
  std::vector<Entry> entries;
  bool version_ok = false;
  bool projects_ok = false;

  bool null() override { return value(std::nullopt); }
  // Booleans, strings and binary values still count as an item but carry no number: as the first
  // item they make close drop the entry, and as the second they leave it without a tempo.
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t v) override { return value(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(static_cast<double>(v)); }
  bool string(string_t&) override { return value(std::nullopt); }
  bool binary(binary_t&) override { return value(std::nullopt); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) top_ = k == "version" ? Top::Version : k == "projects" ? Top::Projects : Top::Other;
    if (depth_ == 2 && top_ == Top::Projects) path_ = k;
    return true;
  }
  // Returning false stops the parse, so sax_parse reports failure and load keeps nothing from a
  // malformed file.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Top { Other, Version, Projects };

  // Depth 3 is directly inside one entry's array; a container there counts as one numberless item,
  // and values nested inside it are not items.
  bool in_entry() const { return entry_ && depth_ == 3; }

  bool value(std::optional<double> number) {
    if (depth_ == 1 && top_ == Top::Version) version_ok = number && *number == kFileVersion;
    if (depth_ == 1 && top_ == Top::Projects) projects_ok = false;
    if (in_entry()) item(number);
    return true;
  }
  // Only the first two items are kept; a third still advances items_, so close drops the entry.
  // For [1700.5, 140] the entry gets modified 1700.5 and bpm 140; for [1700.5, null] bpm stays
  // empty.
  void item(std::optional<double> number) {
    ++items_;
    if (items_ == 1) {
      first_is_number_ = number.has_value();
      current_.modified = number.value_or(0);
    } else if (items_ == 2) {
      current_.bpm = number;
    }
  }
  bool open(bool array) {
    if (in_entry()) item(std::nullopt);
    if (depth_ == 1 && top_ == Top::Projects) {
      projects_ok = !array;
      entries.clear();  // a repeated member counts as written last
    }
    if (depth_ == 2 && top_ == Top::Projects && projects_ok && array) {
      entry_ = true;
      items_ = 0;
      current_ = Entry{path_, 0, std::nullopt};
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (entry_ && depth_ == 2) {
      if (items_ == 2 && first_is_number_) entries.push_back(std::move(current_));
      entry_ = false;
    }
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::Other;
  std::string path_;
  bool entry_ = false;
  int items_ = 0;
  bool first_is_number_ = false;
  Entry current_;
};

}  // namespace

ProjectTempos::ProjectTempos(std::string file, Reader reader) : file_(std::move(file)), reader_(std::move(reader)) {
  load();
}

ProjectTempos::~ProjectTempos() = default;

void ProjectTempos::load() {
  auto text = util::read_file(file_);
  if (!text) return;
  TempoFileReader reader;
  // Nothing is kept unless the parse succeeded, the version matched and "projects" was an object;
  // for a path listed twice the later entry wins.
  if (!util::Json::sax_parse(*text, &reader) || !reader.version_ok || !reader.projects_ok) return;
  known_.reserve(reader.entries.size());
  for (auto& e : reader.entries) known_[std::move(e.path)] = Known{e.modified, e.bpm};
}

void ProjectTempos::save() {
  util::Json projects = util::Json::object();
  {
    // The table is copied into JSON under mu_ and written after releasing it, so lookups wait only
    // for the copy; a failed write is just logged.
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
  // The modification time must match exactly; any other version of the file counts as unknown.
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
      // Rows recorded with no tempo are skipped as well, so a project that cannot be read is not
      // retried until its modification time changes.
      if (it != known_.end() && it->second.modified == row.modified) continue;
    }
    std::optional<double> bpm;
    try {
      // The reader runs without mu_ held; a thrown error is logged and this version is still
      // recorded, with no tempo.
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
    // The same list object as the previous call is ignored; once that list is freed, lock yields
    // null and a later list is read again.
    if (last_.lock() == rows) return;
    last_ = rows;
    if (running_) {
      // Only the newest waiting list is kept: a list handed in before the thread took the previous
      // one replaces it.
      pending_ = std::move(rows);
      return;
    }
    running_ = true;
  }
  std::shared_ptr<ProjectTempos> self = shared_from_this();
  util::spawn_thread("WrenlyTempoReader", [self, rows = std::move(rows)]() mutable {
    for (;;) {
      self->refresh_now(*rows);
      // running_ is cleared under the same lock refresh tests, so a list handed in now is either
      // taken by this loop or starts a new thread.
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
  // A new instance is made when the user-data folder changed; the old one lives on while its
  // thread still holds it.
  if (!*slot || (*slot)->file() != file)
    *slot = std::make_shared<ProjectTempos>(file, [](const std::string& path) {
      return metadata::read_flp_metadata(path).bpm;
    });
  return *slot;
}

}  // namespace wrenly::api
