// A JSON array of objects rewritten as a table: each key once, then each object as an array of its
// values in the keys' order. A long list of rows that share their keys is about half keys as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly::util {

// {"keys":[...],"rows":[[...],...]} from the text of an array of objects (as this program writes
// them): keys in the order first met, a value an object lacks written as null. nullopt when the text
// is not an array of objects, or when a value is itself null (a reader could not tell it from a
// missing one).
std::optional<std::string> json_objects_as_table(std::string_view array_text);

}  // namespace wrenly::util
