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
    for (++i_; i_ < t_.size(); ++i_) {
      if (t_[i_] == '\\') {
        ++i_;
      } else if (t_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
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

std::optional<std::vector<Member>> read_object(Scanner& s) {
  std::vector<Member> members;
  if (!s.take('{')) return std::nullopt;
  if (s.take('}')) return members;
  do {
    auto key = s.string();
    if (!key || !s.take(':')) return std::nullopt;
    auto value = s.value();
    if (!value || *value == "null") return std::nullopt;
    members.emplace_back(*key, *value);
  } while (s.take(','));
  if (!s.take('}')) return std::nullopt;
  return members;
}

std::optional<std::vector<std::vector<Member>>> read_objects(std::string_view text) {
  Scanner s(text);
  std::vector<std::vector<Member>> objects;
  if (!s.take('[')) return std::nullopt;
  if (!s.take(']')) {
    do {
      auto members = read_object(s);
      if (!members) return std::nullopt;
      objects.push_back(std::move(*members));
    } while (s.take(','));
    if (!s.take(']')) return std::nullopt;
  }
  if (!s.at_end()) return std::nullopt;
  return objects;
}

}  // namespace

std::optional<std::string> json_objects_as_table(std::string_view array_text) {
  auto objects = read_objects(array_text);
  if (!objects) return std::nullopt;

  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, size_t> column;
  for (const auto& members : *objects)
    for (const auto& [key, value] : members)
      if (column.emplace(key, keys.size()).second) keys.push_back(key);

  std::string out;
  out.reserve(array_text.size() / 2 + 64);
  out += "{\"keys\":[";
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k) out += ',';
    out.append(keys[k]);
  }
  out += "],\"rows\":[";
  std::vector<std::string_view> row(keys.size());
  for (size_t r = 0; r < objects->size(); ++r) {
    std::fill(row.begin(), row.end(), std::string_view());
    for (const auto& [key, value] : (*objects)[r]) row[column.at(key)] = value;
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
