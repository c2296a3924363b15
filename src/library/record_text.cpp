// Fast reading of a stored record's text straight into the typed fields, for records whose every
// value has the type this program writes (every record it stored itself). Anything else (another
// type, an unknown member, malformed text) makes it give up, and the record is read through a
// parsed JSON value instead; both give the same record once normalised.
#include "library/detail.h"
#include "library/library.h"

#include <algorithm>
#include <array>
#include <limits>

namespace wrenly::library::detail {

namespace {

constexpr std::array<std::string_view, 8> kBounceEntryKeys = {
    "path", "last_success_at", "project_mtime_at_bounce", "output_mtime",
    "output_size", "last_error", "last_attempt_at", "last_result"};

// Depth 1 is the record's members; the loop, the bounce map and the lists open depth 2; a marker
// and a bounce entry open depth 3. `sub_` is the position of the current key inside them.
class RecordSax : public nlohmann::json_sax<Json> {
 public:
  explicit RecordSax(BeatMeta& m) : m_(m) {}

  bool null() override { return false; }
  bool binary(binary_t&) override { return false; }
  bool boolean(bool v) override {
    if (depth_ == 1) return set<Flag>(v);
    if (depth_ == 2 && loop_ && sub_ == 2) {
      loop_->enabled = v;
      return true;
    }
    return false;
  }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), v, true); }
  bool number_unsigned(number_unsigned_t v) override {
    int64_t i = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(v);
    return number(static_cast<double>(v), i, true);
  }
  bool number_float(number_float_t v, const string_t&) override { return number(v, 0, false); }
  bool string(string_t& v) override {
    if (depth_ == 1) return set<Text>(std::move(v));
    if (depth_ == 2 && list_) {
      list_->push_back(std::move(v));
      return true;
    }
    if (depth_ == 3 && markers_) {
      if (sub_ == 0) markers_->back().id = std::move(v);
      else if (sub_ == 2) markers_->back().note = std::move(v);
      else return false;
      return true;
    }
    if (depth_ == 3 && entry_) {
      std::string* f = entry_string(sub_);
      if (!f) return false;
      *f = std::move(v);
      return true;
    }
    return false;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) return enter(1);
    if (depth_ == 1) {
      if (const Loop* k = kind<Loop>()) {
        loop_ = &(m_.*k->member);
        *loop_ = WaveformLoop{};
        sub_ = -1;
        return enter(2);
      }
      if (const Bounce* k = kind<Bounce>()) {
        bounce_ = &(m_.*k->member);
        *bounce_ = BounceMap{};
        entry_ = nullptr;
        return enter(2);
      }
      return false;
    }
    if (depth_ == 2 && markers_) {
      markers_->emplace_back();
      sub_ = -1;
      return enter(3);
    }
    if (depth_ == 2 && entry_) {
      *entry_ = BounceEntry{};
      sub_ = -1;
      return enter(3);
    }
    return false;
  }
  bool end_object() override {
    if (depth_ == 3 && bounce_) entry_ = nullptr;
    if (depth_ == 2) leave_field();
    --depth_;
    return depth_ >= 0;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 1) return false;
    if (const Markers* k = kind<Markers>()) {
      markers_ = &(m_.*k->member);
      markers_->clear();
      return enter(2);
    }
    list_ = text_list();
    if (!list_) return false;
    list_->clear();
    return enter(2);
  }
  bool end_array() override {
    if (depth_ != 2 || !(list_ || markers_)) return false;
    leave_field();
    depth_ = 1;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      field_ = field_of(k);
      return field_ != nullptr;
    }
    if (depth_ == 2 && loop_) {
      sub_ = k == "start" ? 0 : k == "end" ? 1 : k == "enabled" ? 2 : -1;
      return sub_ >= 0;
    }
    if (depth_ == 2 && bounce_) {
      entry_ = k == "mp3" ? &bounce_->mp3 : k == "wav" ? &bounce_->wav : nullptr;
      return entry_ != nullptr;
    }
    if (depth_ == 3 && markers_) {
      sub_ = k == "id" ? 0 : k == "time" ? 1 : k == "note" ? 2 : -1;
      return sub_ >= 0;
    }
    if (depth_ == 3 && entry_) {
      auto it = std::find(kBounceEntryKeys.begin(), kBounceEntryKeys.end(), k);
      sub_ = it == kBounceEntryKeys.end() ? -1 : static_cast<int>(it - kBounceEntryKeys.begin());
      return sub_ >= 0;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The field of a member name. Records this program wrote hold the fields in table order, so the
  // field after the last one found is tried first.
  const BeatField* field_of(std::string_view name) {
    if (next_ < std::size(BEAT_FIELDS) && BEAT_FIELDS[next_].name == name) return &BEAT_FIELDS[next_++];
    const BeatField* f = find_beat_field(name);
    if (f) next_ = static_cast<size_t>(f - BEAT_FIELDS) + 1;
    return f;
  }

  template <class K>
  const K* kind() const {
    return field_ ? std::get_if<K>(&field_->kind) : nullptr;
  }

  // A value of the record's own members: only the kind that takes this JSON type accepts it.
  template <class K, class V>
  bool set(V&& v) {
    const K* k = kind<K>();
    if (!k) return false;
    m_.*k->member = std::forward<V>(v);
    return true;
  }

  std::vector<std::string>* text_list() {
    if (!field_) return nullptr;
    return std::visit(
        [&](const auto& k) -> std::vector<std::string>* {
          if constexpr (TextListKind<std::decay_t<decltype(k)>>)
            return &(m_.*k.member);
          else
            return nullptr;
        },
        field_->kind);
  }

  std::string* entry_string(int k) {
    switch (k) {
      case 0: return &entry_->path;
      case 1: return &entry_->last_success_at;
      case 5: return &entry_->last_error;
      case 6: return &entry_->last_attempt_at;
      case 7: return &entry_->last_result;
      default: return nullptr;
    }
  }

  bool number(double d, int64_t i, bool integral) {
    if (depth_ == 1) {
      // Whole numbers only: a fraction is read through the parsed value (it truncates).
      const Whole* k = kind<Whole>();
      if (!k || !integral) return false;
      m_.*k->member = static_cast<int>(std::clamp<int64_t>(i, k->min, k->max));
      return true;
    }
    if (depth_ == 2 && loop_ && (sub_ == 0 || sub_ == 1)) {
      // Zero counts as absent: the start stays 0, the end becomes 1.
      if (sub_ == 0) loop_->start = d;
      else loop_->end = d == 0.0 ? 1.0 : d;
      return true;
    }
    if (depth_ == 3 && markers_ && sub_ == 1) {
      markers_->back().time = d;
      return true;
    }
    if (depth_ == 3 && entry_) {
      if (sub_ == 2) entry_->project_mtime_at_bounce = d;
      else if (sub_ == 3) entry_->output_mtime = d;
      else if (sub_ == 4 && integral) entry_->output_size = i;
      else return false;
      return true;
    }
    return false;
  }

  bool enter(int depth) {
    depth_ = depth;
    return true;
  }
  void leave_field() {
    field_ = nullptr;
    list_ = nullptr;
    markers_ = nullptr;
    loop_ = nullptr;
    bounce_ = nullptr;
    entry_ = nullptr;
  }

  BeatMeta& m_;
  int depth_ = 0;
  size_t next_ = 0;
  const BeatField* field_ = nullptr;
  int sub_ = -1;
  std::vector<std::string>* list_ = nullptr;
  std::vector<Marker>* markers_ = nullptr;
  WaveformLoop* loop_ = nullptr;
  BounceMap* bounce_ = nullptr;
  BounceEntry* entry_ = nullptr;
};

}  // namespace

bool read_record_text(std::string_view text, BeatMeta& out) {
  out = BeatMeta{};
  RecordSax sax(out);
  return Json::sax_parse(text.begin(), text.end(), &sax);
}

}  // namespace wrenly::library::detail
