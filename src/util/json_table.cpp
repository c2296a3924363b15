#include "util/json_table.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace wrenly::util {

namespace {

using Member = std::pair<std::string_view, std::string_view>;  // key as written (quoted), value text

// Reads the top level of JSON text; values are only skipped over, never decoded.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  bool at_end() {
    skip_space();
    return i_ == t_.size();
  }
  bool take(char c) {
    skip_space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A string literal, quotes included.
  std::optional<std::string_view> string() {
    skip_space();
    const size_t start = i_;
    if (!skip_string()) return std::nullopt;
    return t_.substr(start, i_ - start);
  }
  // Any value: a string, a structure (with everything inside it) or a scalar.
  std::optional<std::string_view> value() {
    skip_space();
    const size_t start = i_;
    if (i_ >= t_.size()) return std::nullopt;
    const char c = t_[i_];
    bool ok = c == '"' ? skip_string() : (c == '{' || c == '[') ? skip_structure() : skip_scalar();
    if (!ok || i_ == start) return std::nullopt;
    return t_.substr(start, i_ - start);
  }

 private:
  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool skip_string() {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    for (++i_;; i_ += 2) {  // past an escape and the character it escapes
      i_ = t_.find_first_of("\"\\", i_);
      if (i_ == std::string_view::npos) {
        i_ = t_.size();
        return false;
      }
      if (t_[i_] == '"') {
        ++i_;
        return true;
      }
    }
  }
  bool skip_structure() {
    int depth = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }
  bool skip_scalar() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t') break;
      ++i_;
    }
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// The members of every object, one after the other, and where each object's members end.
struct Objects {
  std::vector<Member> members;
  std::vector<size_t> ends;
};

bool read_object(Scanner& s, std::vector<Member>& members) {
  if (!s.take('{')) return false;
  if (s.take('}')) return true;
  do {
    auto key = s.string();
    if (!key || !s.take(':')) return false;
    auto value = s.value();
    if (!value || *value == "null") return false;
    members.emplace_back(*key, *value);
  } while (s.take(','));
  return s.take('}');
}

std::optional<Objects> read_objects(std::string_view text) {
  Scanner s(text);
  Objects objects;
  if (!s.take('[')) return std::nullopt;
  if (!s.take(']')) {
    do {
      if (!read_object(s, objects.members)) return std::nullopt;
      objects.ends.push_back(objects.members.size());
    } while (s.take(','));
    if (!s.take(']')) return std::nullopt;
  }
  if (!s.at_end()) return std::nullopt;
  return objects;
}

// Column numbers of keys. Rows mostly list their keys in the same order, so the column after the
// last one found is tried before the table.
class Columns {
 public:
  size_t of(std::string_view key, size_t after) {
    if (after < keys_.size() && keys_[after] == key) return after;
    auto [it, fresh] = column_.emplace(key, keys_.size());
    if (fresh) keys_.push_back(key);
    return it->second;
  }
  const std::vector<std::string_view>& keys() const { return keys_; }

 private:
  std::vector<std::string_view> keys_;
  std::unordered_map<std::string_view, size_t> column_;
};

}  // namespace

std::optional<std::string> json_objects_as_table(std::string_view array_text) {
  std::optional<Objects> objects = read_objects(array_text);
  if (!objects) return std::nullopt;

  // Every member's column, in the order of the members.
  Columns columns;
  std::vector<size_t> column_of(objects->members.size());
  for (size_t r = 0, m = 0; r < objects->ends.size(); ++r)
    for (size_t next = 0; m < objects->ends[r]; ++m) next = (column_of[m] = columns.of(objects->members[m].first, next)) + 1;
  const std::vector<std::string_view>& keys = columns.keys();

  std::string out;
  out.reserve(array_text.size() / 2 + 64);
  out += "{\"keys\":[";
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k) out += ',';
    out.append(keys[k]);
  }
  out += "],\"rows\":[";
  std::vector<std::string_view> row(keys.size());
  for (size_t r = 0, m = 0; r < objects->ends.size(); ++r) {
    std::fill(row.begin(), row.end(), std::string_view());
    for (; m < objects->ends[r]; ++m) row[column_of[m]] = objects->members[m].second;
    if (r) out += ',';
    out += '[';
    for (size_t k = 0; k < row.size(); ++k) {
      if (k) out += ',';
      out.append(row[k].empty() ? std::string_view("null") : row[k]);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace wrenly::util
