// Writing JSON text straight into a string, for the long lists (rows, the project index file) that
// would cost too much as trees. The text is what util::dump would write for the same values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wrenly::util {

// A JSON string literal (quotes included): control characters escaped, non-ASCII as is, invalid
// UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view s);
// The same JSON with every character beyond ASCII written as a \u escape (a surrogate pair beyond
// the first plane): the same values, in text a browser decodes several times faster. json must be
// valid UTF-8, as every writer here makes it.
std::string json_ascii(std::string_view json);
// A JSON number: the shortest text that reads back to the same double ("1.0" for whole numbers),
// null when not finite.
void append_json_double(std::string& out, double v);
void append_json_int(std::string& out, int64_t v);
inline void append_json_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Members of an object written one after the other: the comma before every one but the first.
class JsonObjectText {
 public:
  explicit JsonObjectText(std::string& out) : out_(out) { out_ += '{'; }
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_.append(k);
    out_ += "\":";
    return out_;
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace wrenly::util
