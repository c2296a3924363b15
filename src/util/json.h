// JSON through nlohmann::json. Dumps never throw on invalid UTF-8 (bad bytes are replaced).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace wrenly::util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact (indent < 0) or indented text; non-ASCII is written as is; invalid UTF-8 replaced by U+FFFD.
std::string dump(const Json& j, int indent = -1);
std::string dump(const OrderedJson& j, int indent = -1);

// Parses text; a malformed document gives a discarded value (check with .is_discarded()).
Json parse_or_discard(std::string_view text);
OrderedJson parse_ordered_or_discard(std::string_view text);
// Parses a stored document the way a permissive reader does: bare NaN, Infinity and -Infinity, and
// numbers too large for a double, are read as the strings "NaN", "Infinity" and "-Infinity" instead
// of failing the whole document. Throws nlohmann::json::parse_error for anything else malformed.
OrderedJson parse_stored_json(std::string_view text);
// Request bodies: anything that is not a JSON object counts as an empty object, and so does a
// document nested deeper than MAX_BODY_NESTING (it is never parsed).
Json parse_lenient_object(std::string_view text);

// Request bodies may nest objects and arrays this deep at most.
inline constexpr size_t MAX_BODY_NESTING = 64;
// True when the text, read as JSON, opens more than limit objects or arrays inside each other.
// Brackets inside strings do not count; the text need not be valid JSON. Stops at the first
// bracket past the limit, so a hostile document costs one pass at most.
bool json_nesting_exceeds(std::string_view text, size_t limit = MAX_BODY_NESTING);

// Python-style truthiness: null, false, 0, "", [] and {} are false.
bool truthy(const Json& j);
template <class J>
bool truthy_any(const J& j) {
  if (j.is_null()) return false;
  if (j.is_boolean()) return j.template get<bool>();
  if (j.is_number_integer()) return j.template get<long long>() != 0;
  if (j.is_number_unsigned()) return j.template get<unsigned long long>() != 0;
  if (j.is_number_float()) return j.template get<double>() != 0.0;
  if (j.is_string()) return !j.template get_ref<const std::string&>().empty();
  if (j.is_array() || j.is_object()) return !j.empty();
  return false;
}

// Text form of a value: null and other false values give "", strings themselves,
// booleans "True", integers their decimal text, floats the shortest round-trip text.
std::string text_form(const Json& j);
template <class J>
std::string text_form_any(const J& j);

// Member of an object as text/bool/number with a default when absent or of another type.
std::string get_string(const Json& obj, std::string_view key, std::string_view def = "");
bool get_bool(const Json& obj, std::string_view key, bool def = false);

}  // namespace wrenly::util
