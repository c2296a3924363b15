#include "scan/project_index.h"

#include "platform/dir_walker.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <cmath>
#include <filesystem>

namespace wrenly::scan {

namespace {

util::Json resolved_list(const std::vector<std::string>& paths) {
  util::Json out = util::Json::array();
  for (const auto& p : paths) {
    std::string t = util::trim(p);
    if (t.empty()) continue;
    out.push_back(util::resolve_path(t));
  }
  return out;
}

// created_at as a number: missing, null, false and 0 read as 0; true as 1; anything else fails.
std::optional<double> created_at_of(const util::Json& doc) {
  auto it = doc.find("created_at");
  if (it == doc.end() || it->is_null()) return 0.0;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) {
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

}  // namespace

util::Json project_scan_key(const settings::Values& values) {
  util::Json key = util::Json::object();
  key["version"] = PROJECT_SCAN_KEY_VERSION;
  key["beats_roots"] = resolved_list(values.beats_roots);
  key["export_folders"] = resolved_list(values.export_folders);
  key["exclude_duplicates_from_progress"] = values.exclude_duplicates_from_progress;
  return key;
}

util::Json project_scan_key() { return project_scan_key(*settings::values()); }

namespace {

// Reads the file as a stream of parser events. Rows and their entries go straight into records, so
// a file of a hundred megabytes never stands in memory as a tree; everything else (the scan key,
// the scan notes, a row field of an unexpected shape) is built as a tree the ordinary way.
class IndexReader final : public util::Json::json_sax_t {
 public:
  util::Json doc;  // the file without its rows ("beats" stays, empty)
  std::shared_ptr<BeatRows> rows = std::make_shared<BeatRows>();

  bool null() override { return scalar(util::Json(nullptr)); }
  bool boolean(bool v) override { return scalar(util::Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(util::Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(util::Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(util::Json(v)); }
  bool string(string_t& v) override { return scalar(util::Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }  // text JSON has none

  bool start_object(std::size_t) override {
    if (building()) return open(util::Json::object());
    switch (mode()) {
      case Mode::Beats:
        rows->emplace_back();
        row_hint_ = 0;
        modes_.push_back(Mode::Row);
        return true;
      case Mode::Entries:
        list_->emplace_back();
        entry_hint_ = 0;
        modes_.push_back(Mode::Entry);
        return true;
      default:
        return open_value(util::Json::object());
    }
  }

  bool start_array(std::size_t) override {
    if (mode() == Mode::Tree && doc_stack_.size() == 1 && doc.is_object() && doc_key_ == "beats") {
      doc["beats"] = util::Json::array();
      modes_.push_back(Mode::Beats);
      return true;
    }
    if (building()) return open(util::Json::array());
    if (mode() == Mode::Beats) return false;  // a row that is not an object
    if (mode() == Mode::Row && list_) {
      modes_.push_back(Mode::Entries);
      return true;
    }
    return open_value(util::Json::array());
  }

  bool key(string_t& k) override {
    if (building()) {
      (in_value_ ? value_key_ : doc_key_) = std::move(k);
    } else if (mode() == Mode::Row) {
      row_field_ = beat_row_field(k, row_hint_);
      list_ = beat_row_entry_list(rows->back(), k);
    } else if (mode() == Mode::Entry) {
      entry_field_ = export_entry_field(k, entry_hint_);
    }
    return true;
  }

  bool end_object() override {
    if (building()) return close();
    if (mode() == Mode::Row) {
      const BeatRow& r = rows->back();
      if (r.id.empty() || (!r.audio_only && r.flp_path.empty())) return false;  // refuses the file
      modes_.pop_back();
      list_ = nullptr;
      return true;
    }
    modes_.pop_back();  // an entry
    return true;
  }

  bool end_array() override {
    if (building()) return close();
    modes_.pop_back();  // the rows, or the entries of a row
    if (mode() == Mode::Row) list_ = nullptr;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Mode { Tree, Beats, Row, Entries, Entry };

  Mode mode() const { return modes_.back(); }
  bool building() const { return mode() == Mode::Tree || in_value_; }

  // A value of the tree being built: the file itself, or (while in_value_) one row or entry field.
  bool add(util::Json v, bool structured) {
    std::vector<util::Json*>& stack = in_value_ ? value_stack_ : doc_stack_;
    util::Json* at;
    if (stack.empty()) {
      at = in_value_ ? &value_ : &doc;
      *at = std::move(v);
    } else if (stack.back()->is_array()) {
      stack.back()->push_back(std::move(v));
      at = &stack.back()->back();
    } else {
      at = &((*stack.back())[in_value_ ? value_key_ : doc_key_] = std::move(v));
    }
    if (structured) stack.push_back(at);
    return true;
  }
  bool open(util::Json v) { return add(std::move(v), true); }
  bool close() {
    std::vector<util::Json*>& stack = in_value_ ? value_stack_ : doc_stack_;
    stack.pop_back();
    if (stack.empty() && in_value_) {
      in_value_ = false;
      apply(value_);
    }
    return true;
  }
  // A structure where a row or entry field stands: built as a tree, then given to the field.
  bool open_value(util::Json v) {
    in_value_ = true;
    return open(std::move(v));
  }

  bool scalar(util::Json v) {
    if (building()) return add(std::move(v), false);
    if (mode() == Mode::Beats) return false;  // a row that is not an object
    apply(v);
    return true;
  }

  // A finished value where the reader stands in a row or entry.
  void apply(util::Json& v) {
    if (mode() == Mode::Row && row_field_) row_field_(rows->back(), v);
    if (mode() == Mode::Entry && entry_field_) entry_field_(list_->back(), v);
  }

  std::vector<Mode> modes_{Mode::Tree};
  std::vector<util::Json*> doc_stack_, value_stack_;  // the open structures of each tree
  bool in_value_ = false;  // a field's structured value is being built
  util::Json value_;
  std::string doc_key_, value_key_;
  BeatRowField row_field_ = nullptr;
  ExportEntryField entry_field_ = nullptr;
  std::vector<ExportEntry>* list_ = nullptr;
  size_t row_hint_ = 0, entry_hint_ = 0;
};

}  // namespace

std::optional<ProjectIndexFile> parse_project_index_text(std::string_view text, const util::Json& scan_key,
                                                         double now) {
  IndexReader reader;
  if (!util::Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  const util::Json& doc = reader.doc;
  if (!doc.is_object()) return std::nullopt;
  auto key = doc.find("scan_key");
  if (key == doc.end() || *key != scan_key) return std::nullopt;
  auto beats = doc.find("beats");
  if (beats == doc.end() || !beats->is_array()) return std::nullopt;
  std::optional<double> created = created_at_of(doc);
  if (!created) return std::nullopt;
  if (*created != 0 && now - *created > PROJECT_INDEX_MAX_AGE_SECONDS) return std::nullopt;

  ProjectIndexFile f;
  f.created_at = *created;
  auto meta = doc.find("scan_meta");
  if (meta != doc.end() && meta->is_object()) f.scan_meta = util::OrderedJson::parse(meta->dump());
  f.beats = std::move(reader.rows);
  return f;
}

std::optional<ProjectIndexFile> read_project_index_cache(const std::string& path, const util::Json& scan_key,
                                                         double now) {
  try {
    std::optional<std::string> text = util::read_file(path);
    if (!text) return std::nullopt;
    auto f = parse_project_index_text(*text, scan_key, now);
    if (f) f->path = path;
    return f;
  } catch (...) {
    return std::nullopt;
  }
}

std::string project_index_text(const BeatRows& rows, const util::OrderedJson& scan_meta, const util::Json& scan_key,
                               double now) {
  std::string out;
  size_t guess = 256;
  for (const auto& r : rows) guess += 900 + 420 * (r.exports.size() + r.other_audio.size());
  out.reserve(guess);
  out += "{\"schema\":";
  append_json_string(out, PROJECT_INDEX_SCHEMA);
  out += ",\"app_version\":";
  append_json_string(out, app::APP_VERSION);
  out += ",\"created_at\":";
  append_json_double(out, now);
  out += ",\"created_at_iso\":";
  append_json_string(out, util::utc_iso(now));
  out += ",\"scan_key\":";
  out += util::dump(scan_key);
  out += ",\"scan_meta\":";
  out += scan_meta.is_object() ? util::dump(scan_meta) : std::string("{}");
  out += ",\"beats\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_beat_row_json(out, rows[i]);
  }
  out += "]}";
  return out;
}

void sweep_stale_project_index_temps(const std::string& folder, double now, double max_age_seconds) {
  try {
    platform::DirListing listing = platform::list_directory(folder);
    if (!listing.ok) return;
    for (const auto& e : listing.entries) {
      if (e.is_dir || !e.has_stat) continue;
      if (e.name.rfind("project_index_", 0) != 0) continue;
      if (e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".tmp") != 0) continue;
      if (now - e.mtime <= max_age_seconds) continue;
      std::error_code ec;
      std::filesystem::remove(util::to_path(platform::join_path(folder, e.name)), ec);
    }
  } catch (...) {
  }
}

bool write_project_index_cache(const std::string& path, const BeatRows& rows, const util::OrderedJson& scan_meta,
                               const util::Json& scan_key, double now) {
  try {
    const std::string dir = util::dir_name(path);
    const std::string folder = dir.empty() ? std::string(1, '.') : dir;
    std::error_code ec;
    std::filesystem::create_directories(util::to_path(folder), ec);
    sweep_stale_project_index_temps(folder, now);
    std::string text = project_index_text(rows, scan_meta, scan_key, now);
    util::atomic_write(path, text, "project_index_", ".tmp");
    return true;
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Could not write project index cache: ") + e.what(), "warning");
  } catch (...) {
    util::log_runtime("Could not write project index cache: unknown error", "warning");
  }
  return false;
}

}  // namespace wrenly::scan
