/*
 * Wraps nlohmann::json for writing, parsing and reading request bodies. Dumps replace invalid
 * UTF-8 instead of throwing, and the *_or_discard parsers return a discarded value instead of
 * throwing. parse_stored_json retries a failed parse once, after quoting non-finite number tokens
 * that lie outside strings. parse_lenient_object checks bracket depth before parsing. text_form
 * and get_bool build on the Python-style truthiness of truthy_any.
 */
#include "util/json.h"

#include "util/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace wrenly::util {

std::string dump(const Json& j, int indent) {
  // The false argument is ensure_ascii, so non-ASCII bytes are written as they are.
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

Json parse_or_discard(std::string_view text) {
  // A null callback and allow_exceptions set to false make a malformed document come back as a
  // discarded value.
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

OrderedJson parse_ordered_or_discard(std::string_view text) {
  return OrderedJson::parse(text.begin(), text.end(), nullptr, false);
}

namespace {
// Rewrites non-finite number tokens outside strings as quoted names.
std::string quote_non_finite_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (in_string) {
      out += c;
      // The escaped character is copied together with its backslash, so an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    // substr clamps at the end of the text, so a word near the end simply fails to match.
    auto word_at = [&](std::string_view w) { return text.substr(i, w.size()) == w; };
    if (word_at("NaN")) {
      out += "\"NaN\"";
      i += 3;
      continue;
    }
    if (word_at("Infinity")) {
      out += "\"Infinity\"";
      i += 8;
      continue;
    }
    // This test must come before the number scan below. That scan would otherwise read "-" as a
    // token worth 0, copy it unchanged, and leave "Infinity" to be quoted on its own.
    if (word_at("-Infinity")) {
      out += "\"-Infinity\"";
      i += 9;
      continue;
    }
    // The token is the run of digits, '.', e, E, + and -. strtod gives ±infinity on overflow, so
    // "1e999" becomes "Infinity" and "-1e999" becomes "-Infinity". Any other token is copied as
    // written.
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i + 1;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                 text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-'))
        ++j;
      std::string token(text.substr(i, j - i));
      double v = std::strtod(token.c_str(), nullptr);
      if (std::isinf(v))
        out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      else
        out += token;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}
}  // namespace

OrderedJson parse_stored_json(std::string_view text) {
  try {
    return OrderedJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    std::string fixed = quote_non_finite_numbers(text);
    // An unchanged text cannot parse differently, so the original exception is rethrown. A second
    // parse may still throw its own parse_error.
    if (fixed == text) throw;
    return OrderedJson::parse(fixed);
  }
}

bool json_nesting_exceeds(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not close the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json parse_lenient_object(std::string_view text) {
  // Depth is checked before parsing, so a very deep document never reaches the recursive parser.
  if (json_nesting_exceeds(text)) return Json::object();
  Json j = parse_or_discard(text);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

bool truthy(const Json& j) { return truthy_any(j); }

template <class J>
std::string text_form_any(const J& j) {
  // So 0, 0.0, "", [] and {} all give "".
  if (!truthy_any(j)) {
    // Python: str(0) is "0" but 0 is falsy; the text form follows "false values give empty".
    return "";
  }
  if (j.is_string()) return j.template get<std::string>();
  // Only true gets here, because false is falsy.
  if (j.is_boolean()) return "True";
  if (j.is_number_integer()) return std::to_string(j.template get<long long>());
  if (j.is_number_unsigned()) return std::to_string(j.template get<unsigned long long>());
  if (j.is_number_float()) return format_double(j.template get<double>());
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

// The template is defined only in this file, so these explicit instantiations are the only forms
// other files can link against.
template std::string text_form_any<Json>(const Json&);
template std::string text_form_any<OrderedJson>(const OrderedJson&);

std::string text_form(const Json& j) { return text_form_any(j); }

std::string get_string(const Json& obj, std::string_view key, std::string_view def) {
  if (!obj.is_object()) return std::string(def);
  auto it = obj.find(key);
  // A member of another type also gives the default: 5 gives def, not "5".
  if (it == obj.end() || !it->is_string()) return std::string(def);
  return it->get<std::string>();
}

bool get_bool(const Json& obj, std::string_view key, bool def) {
  if (!obj.is_object()) return def;
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  // A present member is judged by truthiness: null and 0 give false rather than def, and the
  // string "0" gives true.
  return truthy(*it);
}

}  // namespace wrenly::util
