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
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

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

// The created_at of a file whose header is valid for scan_key at time now: it names that key and is
// at most 14 days old (a file without created_at never ages out).
std::optional<double> valid_header(const util::Json& doc, const util::Json& scan_key, double now) {
  if (!doc.is_object()) return std::nullopt;
  auto key = doc.find("scan_key");
  if (key == doc.end() || *key != scan_key) return std::nullopt;
  std::optional<double> created = created_at_of(doc);
  if (!created) return std::nullopt;
  if (*created != 0 && now - *created > PROJECT_INDEX_MAX_AGE_SECONDS) return std::nullopt;
  return created;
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

// The texts an entry's label and source are written as numbers of (an entry with another text is
// written out in words). Only ever appended to: files written earlier keep their meaning.
constexpr std::string_view kEntryTexts[] = {
    "exact", "strong", "possible", "no project match", "other", "different version render", "different tempo",
    "linked", "rendrel", "audio only", "manual", "local", "export_folder", "audio_only", "scan",
    "weak name evidence", "no shared project tokens", "shared artist/prefix only"};
constexpr size_t kEntryTextCount = sizeof(kEntryTexts) / sizeof(kEntryTexts[0]);
static_assert(kEntryTextCount <= 32, "an entry's kind keeps five bits for each text");

std::optional<uint64_t> entry_text_number(std::string_view text) {
  for (size_t i = 0; i < kEntryTextCount; ++i)
    if (kEntryTexts[i] == text) return i;
  return std::nullopt;
}

// An entry's kind: label and source numbers, whether it is a version render and whether it matched.
std::optional<uint64_t> entry_kind(const ExportEntry& e) {
  std::optional<uint64_t> label = entry_text_number(e.match_label), source = entry_text_number(e.source_type);
  if (!label || !source) return std::nullopt;
  return (((*label << 5) | *source) << 2) | (e.is_version_render ? 2u : 0u) | (e.matched ? 1u : 0u);
}

bool read_entry_kind(uint64_t kind, ExportEntry& e) {
  const uint64_t label = kind >> 7, source = (kind >> 2) & 31;
  if (label >= kEntryTextCount || source >= kEntryTextCount) return false;
  e.match_label = kEntryTexts[label];
  e.source_type = kEntryTexts[source];
  e.is_version_render = (kind & 2) != 0;
  e.matched = (kind & 1) != 0;
  return true;
}

// Reads the file as a stream of parser events. Rows, their entries and the table of files go
// straight into records, so the file never stands in memory as a tree; everything else (the scan
// key, the scan notes, a row field of an unexpected shape) is built as a tree the ordinary way.
//
// Entries are arrays referring to the table of files (this version) or objects written out in full
// (the earlier file); both are read. See FileReferences for the short forms.
class IndexReader final : public util::Json::json_sax_t {
 public:
  util::Json doc;  // the file without its rows and files ("beats" and "audio" stay, empty)
  BeatRows rows;

  IndexReader(const util::Json& scan_key, double now, const ProjectIndexHeadSink* head)
      : scan_key_(scan_key), now_(now), head_(head && head->take ? head : nullptr) {}

  bool null() override { return scalar(util::Json(nullptr)); }
  bool boolean(bool v) override { return scalar(util::Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(util::Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(util::Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(util::Json(v)); }
  // Texts and keys are copied, not moved: the parser reuses its text buffer, which a move would
  // take away and make it grow again, character by character, for every text.
  bool string(string_t& v) override { return scalar(util::Json(v)); }
  bool binary(binary_t&) override { return false; }  // text JSON has none

  bool start_object(std::size_t) override {
    if (building()) return open(util::Json::object());
    switch (mode()) {
      case Mode::Beats:
        row_ = std::make_shared<BeatRow>();
        row_hint_ = 0;
        modes_.push_back(Mode::Row);
        return true;
      case Mode::Files:
      case Mode::Claims:
        return false;  // files and claims are arrays and numbers
      default:  // a row field of an unexpected shape, or an entry written out in full
        return open_value(util::Json::object());
    }
  }

  bool start_array(std::size_t) override {
    if (mode() == Mode::Tree && doc_stack_.size() == 1 && doc.is_object()) {
      const bool head = doc_key_ == "head_audio" || doc_key_ == "head_beats";
      if (doc_key_ == "beats" || doc_key_ == "head_beats") {
        if (!head) doc["beats"] = util::Json::array();
        in_head_ = head;
        modes_.push_back(Mode::Beats);
        return true;
      }
      if (doc_key_ == "audio" || doc_key_ == "head_audio") {
        if (!head) doc["audio"] = util::Json::array();
        files_.clear();
        table_.clear();
        folders_.clear();
        modes_.push_back(Mode::Files);
        return true;
      }
    }
    if (building()) return open(util::Json::array());
    switch (mode()) {
      case Mode::Files:
      case Mode::Entries:
        tuple_.clear();
        modes_.push_back(Mode::Tuple);
        return true;
      case Mode::Row:
        if (list_ || row_key_ == "claimed_audio") {
          last_claim_ = -1;
          modes_.push_back(list_ ? Mode::Entries : Mode::Claims);
          return true;
        }
        return open_value(util::Json::array());
      case Mode::Beats:
        return false;  // a row that is not an object
      default:
        return open_value(util::Json::array());
    }
  }

  bool key(string_t& k) override {
    if (building()) {
      (in_value_ ? value_key_ : doc_key_) = k;
    } else if (mode() == Mode::Row) {
      row_field_ = beat_row_field(k, row_hint_);
      list_ = beat_row_entry_list(*row_, k);
      row_key_ = k;
    }
    return true;
  }

  bool end_object() override {
    if (building()) return close();
    // The end of a row.
    if (row_->id.empty() || (!row_->audio_only && row_->flp_path.empty())) return false;  // refuses the file
    (in_head_ ? head_rows_ : rows).push_back(std::move(row_));
    modes_.pop_back();
    list_ = nullptr;
    return true;
  }

  bool end_array() override {
    if (building()) return close();
    const Mode ended = mode();
    modes_.pop_back();
    if (ended == Mode::Tuple) return mode() == Mode::Files ? add_file() : add_entry();
    if (ended == Mode::Files) seal_table();
    if (ended == Mode::Beats && in_head_) {
      hand_over_head();
      in_head_ = false;
    }
    if (ended == Mode::Entries || ended == Mode::Claims) list_ = nullptr;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Mode { Tree, Files, Beats, Row, Entries, Claims, Tuple };

  // The rows of "head_beats", when the header read so far is valid and names more rows than these.
  void hand_over_head() {
    BeatRows head = std::move(head_rows_);
    if (!head_ || head.empty()) return;
    auto count = doc.find("beat_count");
    if (count == doc.end() || !count->is_number_unsigned() || count->get<uint64_t>() <= head.size()) return;
    if (!valid_header(doc, scan_key_, now_)) return;
    head_->take(ProjectIndexHead{std::make_shared<const BeatRows>(std::move(head)), count->get<size_t>()});
  }

  Mode mode() const { return modes_.back(); }
  bool building() const { return mode() == Mode::Tree || in_value_; }

  // [filename, path, resolved path or "", size_mb, modified], or [folder number, filename, ...]
  // where the path is the folder's text followed by the file name.
  bool add_file() {
    if (tuple_.size() != 5 || !tuple_[1].is_string() || !tuple_[2].is_string() || !tuple_[3].is_number() ||
        !tuple_[4].is_number())
      return false;
    AudioFile* f = &files_.emplace_back();
    if (tuple_[0].is_number_unsigned()) {
      const uint64_t folder = tuple_[0].get<uint64_t>();
      if (folder >= folders_.size()) return false;
      f->filename = std::move(tuple_[1].get_ref<std::string&>());
      f->path = folders_[folder] + f->filename;
    } else if (tuple_[0].is_string()) {
      f->filename = std::move(tuple_[0].get_ref<std::string&>());
      f->path = std::move(tuple_[1].get_ref<std::string&>());
    } else {
      return false;
    }
    f->real = std::move(tuple_[2].get_ref<std::string&>());
    f->size_mb = tuple_[3].get<double>();
    f->modified = tuple_[4].get<double>();
    return true;
  }

  // The table's files in one block that every reference to them shares: a row's entries and claims
  // then count their references on one counter instead of touching each file's own.
  void seal_table() {
    auto block = std::make_shared<const std::vector<AudioFile>>(std::move(files_));
    files_ = {};
    table_.reserve(block->size());
    for (const AudioFile& f : *block) table_.emplace_back(block, &f);
  }

  AudioFileRef file_at(const util::Json& v) const {
    if (!v.is_number_unsigned() || v.get<uint64_t>() >= table_.size()) return nullptr;
    return table_[v.get<size_t>()];
  }

  // [file, score, kind] or [file, matched, score, label, source, version render]; anything else is
  // left out.
  bool add_entry() {
    if (tuple_.size() == 3) return add_short_entry();
    if (tuple_.size() != 6 || !tuple_[2].is_number() || !tuple_[3].is_string() || !tuple_[4].is_string()) return true;
    ExportEntry e;
    e.file = file_at(tuple_[0]);
    if (!e.file) return true;
    e.matched = util::truthy(tuple_[1]);
    e.match_score = tuple_[2].get<double>();
    e.match_label = intern_text(tuple_[3].get_ref<const std::string&>());
    e.source_type = intern_text(tuple_[4].get_ref<const std::string&>());
    e.is_version_render = util::truthy(tuple_[5]);
    list_->push_back(std::move(e));
    return true;
  }

  bool add_short_entry() {
    ExportEntry e;
    e.file = file_at(tuple_[0]);
    if (!e.file || !tuple_[1].is_number() || !tuple_[2].is_number_unsigned() ||
        !read_entry_kind(tuple_[2].get<uint64_t>(), e))
      return true;
    e.match_score = tuple_[1].get<double>();
    list_->push_back(std::move(e));
    return true;
  }

  // A file number, or -n: the n files numbered after the one before it.
  bool add_claims(const util::Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      const int64_t more = -v.get<int64_t>();
      if (last_claim_ < 0 || more <= 0 || static_cast<uint64_t>(last_claim_ + more) >= table_.size()) return true;
      auto first = table_.begin() + (last_claim_ + 1);
      row_->claimed_audio.insert(row_->claimed_audio.end(), first, first + more);
      last_claim_ += more;
      return true;
    }
    last_claim_ = -1;
    if (AudioFileRef f = file_at(v)) {
      row_->claimed_audio.push_back(std::move(f));
      last_claim_ = v.get<int64_t>();
    }
    return true;
  }

  // A value of the tree being built: the file itself, or (while in_value_) one row field or entry.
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
  // A structure where a row field or an entry stands: built as a tree, then applied.
  bool open_value(util::Json v) {
    in_value_ = true;
    return open(std::move(v));
  }

  bool scalar(util::Json v) {
    if (building()) return add(std::move(v), false);
    switch (mode()) {
      case Mode::Tuple:
        tuple_.push_back(std::move(v));
        return true;
      case Mode::Entries:
        return true;  // not an entry: left out, as the reader of one row does
      case Mode::Files:
        if (!v.is_string()) return false;
        folders_.push_back(std::move(v.get_ref<std::string&>()));
        return true;
      case Mode::Claims:
        return add_claims(v);
      case Mode::Row:
        apply(v);
        return true;
      default:
        return false;  // a row, file or entry that is not a structure
    }
  }

  // A finished value where the reader stands in a row (a field) or in its entries (an entry object).
  void apply(util::Json& v) {
    if (mode() == Mode::Entries) {
      if (v.is_object()) list_->push_back(export_entry_from_json(v, &legacy_files_));
    } else if (mode() == Mode::Tuple) {
      tuple_.push_back(std::move(v));
    } else if (mode() == Mode::Row && row_field_) {
      row_field_(*row_, v);
    }
  }

  std::vector<Mode> modes_{Mode::Tree};
  std::vector<util::Json*> doc_stack_, value_stack_;  // the open structures of each tree
  bool in_value_ = false;  // a field's or an entry's structured value is being built
  util::Json value_;
  std::string doc_key_, value_key_, row_key_;
  std::shared_ptr<BeatRow> row_;
  BeatRowField row_field_ = nullptr;
  std::vector<ExportEntry>* list_ = nullptr;
  size_t row_hint_ = 0;
  std::vector<util::Json> tuple_;
  std::vector<AudioFile> files_;     // the table of files being read
  std::vector<AudioFileRef> table_;  // the table read, once it has ended
  std::vector<std::string> folders_;  // the folder texts of the table of files, in order
  int64_t last_claim_ = -1;           // the file number read last in a list of claims
  AudioFileTable legacy_files_;
  const util::Json& scan_key_;
  double now_;
  const ProjectIndexHeadSink* head_;
  bool in_head_ = false;  // reading "head_beats"
  BeatRows head_rows_;
};

// Entries as references into the table of files written before the rows, in short forms:
// - the table names each folder once, as a text standing before its first file; a file is then
//   [folder number, filename, resolved path or "", size_mb, modified] (a path that does not end in
//   its file name is written out: [filename, path, ...]);
// - an entry is [file, score, kind] (its label or source being a text of its own: written out);
// - claimed files are file numbers, a run of numbers as its first and -(the count after it).
class FileReferences final : public EntryCodec {
 public:
  explicit FileReferences(const BeatRows& rows) {
    for (const auto& r : rows) {
      for (const auto* list : {&r->exports, &r->other_audio})
        for (const auto& e : *list) number(e.file);
      for (const auto& f : r->claimed_audio) number(f);
    }
  }

  void write_table(std::string& out) const {
    std::unordered_map<std::string_view, size_t> folders;
    out += '[';
    for (size_t i = 0; i < files_.size(); ++i) {
      const AudioFile& f = *files_[i];
      if (i) out += ',';
      const std::string_view folder = folder_of(f);
      if (folder.empty()) {
        out += '[';
        util::append_json_string(out, f.filename);
        out += ',';
        util::append_json_string(out, f.path);
      } else {
        auto [at, added] = folders.emplace(folder, folders.size());
        if (added) {
          util::append_json_string(out, folder);
          out += ',';
        }
        out += '[';
        util::append_json_int(out, static_cast<int64_t>(at->second));
        out += ',';
        util::append_json_string(out, f.filename);
      }
      out += ',';
      util::append_json_string(out, f.real);
      out += ',';
      util::append_json_double(out, f.size_mb);
      out += ',';
      util::append_json_double(out, f.modified);
      out += ']';
    }
    out += ']';
  }

  void write(std::string& out, const ExportEntry& e) const override {
    out += '[';
    util::append_json_int(out, static_cast<int64_t>(numbers_.at(e.file.get())));
    out += ',';
    if (std::optional<uint64_t> kind = entry_kind(e)) {
      util::append_json_double(out, e.match_score);
      out += ',';
      util::append_json_int(out, static_cast<int64_t>(*kind));
      out += ']';
      return;
    }
    out += e.matched ? "1," : "0,";
    util::append_json_double(out, e.match_score);
    out += ',';
    util::append_json_string(out, e.match_label);
    out += ',';
    util::append_json_string(out, e.source_type);
    out += e.is_version_render ? ",1]" : ",0]";
  }

  void write_files(std::string& out, const std::vector<AudioFileRef>& files) const override {
    out += '[';
    for (size_t i = 0; i < files.size();) {
      const size_t first = numbers_.at(files[i].get());
      size_t run = 1;
      while (i + run < files.size() && numbers_.at(files[i + run].get()) == first + run) ++run;
      if (i) out += ',';
      util::append_json_int(out, static_cast<int64_t>(first));
      if (run > 1) {
        out += ',';
        util::append_json_int(out, -static_cast<int64_t>(run - 1));
      }
      i += run;
    }
    out += ']';
  }

 private:
  // The text before the file name in the path ("" when the path does not end in it).
  static std::string_view folder_of(const AudioFile& f) {
    const std::string_view path = f.path;
    if (f.filename.empty() || path.size() <= f.filename.size() || !path.ends_with(f.filename)) return {};
    return path.substr(0, path.size() - f.filename.size());
  }

  void number(const AudioFileRef& f) {
    if (f && numbers_.emplace(f.get(), files_.size()).second) files_.push_back(f);
  }
  std::vector<AudioFileRef> files_;
  std::unordered_map<const AudioFile*, size_t> numbers_;
};

void write_rows(std::string& out, const BeatRows& rows, const FileReferences& refs) {
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_beat_row_json(out, *rows[i], refs, false);
  }
  out += ']';
}

}  // namespace

namespace {

// Reads the file from input (text, or a stream read as it goes: the file is never held whole).
template <typename Input>
std::optional<ProjectIndexFile> parse_index(Input&& input, const util::Json& scan_key, double now,
                                            const ProjectIndexHeadSink* head) {
  IndexReader reader(scan_key, now, head);
  if (!util::Json::sax_parse(std::forward<Input>(input), &reader)) return std::nullopt;
  const util::Json& doc = reader.doc;
  std::optional<double> created = valid_header(doc, scan_key, now);
  if (!created) return std::nullopt;
  auto beats = doc.find("beats");
  if (beats == doc.end() || !beats->is_array()) return std::nullopt;

  ProjectIndexFile f;
  f.created_at = *created;
  auto meta = doc.find("scan_meta");
  if (meta != doc.end() && meta->is_object()) f.scan_meta = util::OrderedJson::parse(meta->dump());
  f.beats = std::make_shared<const BeatRows>(std::move(reader.rows));
  return f;
}

}  // namespace

std::optional<ProjectIndexFile> parse_project_index_text(std::string_view text, const util::Json& scan_key,
                                                         double now, const ProjectIndexHeadSink* head) {
  return parse_index(text, scan_key, now, head);
}

std::optional<ProjectIndexFile> read_project_index_cache(const std::string& path, const util::Json& scan_key,
                                                         double now, const ProjectIndexHeadSink* head) {
  try {
    std::ifstream in(util::to_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    auto f = parse_index(in, scan_key, now, head);
    if (f) f->path = path;
    return f;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// The head only answers the page's first rows, which never show the files a row claims; claims are
// most of the files a row references, so the head's rows leave them out.
BeatRows head_rows_of(const BeatRows& rows) {
  BeatRows head;
  head.reserve(PROJECT_INDEX_HEAD_ROWS);
  for (size_t i = 0; i < PROJECT_INDEX_HEAD_ROWS; ++i) {
    if (rows[i]->claimed_audio.empty()) {
      head.push_back(rows[i]);
      continue;
    }
    BeatRow r = *rows[i];
    r.claimed_audio.clear();
    head.push_back(std::make_shared<const BeatRow>(std::move(r)));
  }
  return head;
}

}  // namespace

std::string project_index_text(const BeatRows& rows, const util::OrderedJson& scan_meta, const util::Json& scan_key,
                               double now) {
  const FileReferences refs(rows);
  std::string out;
  out.reserve(rows.size() * 700 + 4096);
  util::JsonObjectText obj(out);
  util::append_json_string(obj.key("schema"), PROJECT_INDEX_SCHEMA);
  util::append_json_string(obj.key("app_version"), app::APP_VERSION);
  util::append_json_double(obj.key("created_at"), now);
  util::append_json_string(obj.key("created_at_iso"), util::utc_iso(now));
  obj.key("scan_key") += util::dump(scan_key);
  obj.key("scan_meta") += scan_meta.is_object() ? util::dump(scan_meta) : std::string("{}");
  util::append_json_int(obj.key("beat_count"), static_cast<int64_t>(rows.size()));
  if (rows.size() > PROJECT_INDEX_HEAD_ROWS) {
    const BeatRows head = head_rows_of(rows);
    const FileReferences head_refs(head);
    head_refs.write_table(obj.key("head_audio"));
    write_rows(obj.key("head_beats"), head, head_refs);
  }
  refs.write_table(obj.key("audio"));
  write_rows(obj.key("beats"), rows, refs);
  obj.close();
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
