#include "util/json.h"
#include "util/json_table.h"
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wrenly::util {
namespace {

// The objects read back from a table: each row's values under the keys, a null leaving its key out.
Json objects_of_table(const std::string& text) {
  Json t = Json::parse(text);
  Json out = Json::array();
  for (const Json& row : t.at("rows")) {
    Json o = Json::object();
    for (size_t k = 0; k < row.size(); ++k)
      if (!row[k].is_null()) o[t.at("keys")[k].get<std::string>()] = row[k];
    out.push_back(o);
  }
  return out;
}

TEST(JsonTable, ObjectsComeBackFromTheirTable) {
  const char* cases[] = {
      "[]",
      R"([{}])",
      R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])",
      // Keys some objects lack, and keys first met late.
      R"([{"a":1},{"b":false},{"c":[],"a":0}])",
      // Texts holding what looks like structure, escapes and non-ASCII.
      R"([{"s":"a \"quoted\" } ] , { text","t":"back\\slash\\","u":"Æther ✓"}])",
      // Nested values, numbers of every form, whitespace between tokens.
      " [ {\"e\" : [ {\"p\":\"/a/b.wav\",\"n\":[1,[2,{}]]} ] , \"n\" : -1.5e3 , \"o\":{\"k\":{\"x\":true}}} ] ",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::optional<std::string> table = json_objects_as_table(text);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(objects_of_table(*table), Json::parse(text));
  }
}

TEST(JsonTable, EachKeyIsWrittenOnceAndAMissingValueAsNull) {
  EXPECT_EQ(json_objects_as_table(R"([{"a":1,"b":2},{"b":3,"c":4}])"),
            std::optional<std::string>(R"({"keys":["a","b","c"],"rows":[[1,2,null],[null,3,4]]})"));
}

TEST(JsonAscii, SameValuesInAsciiText) {
  const std::string json = Json{{"name", "\xc3\x89t\xc3\xa9 \xe5\xa4\x9c\xe6\x98\x8e\xe3\x81\x91 \xf0\x9f\x94\xa5"},
                                {"path", "C:\\Beats\\\"x\"/a.flp"}, {"n", 1}}.dump();
  const std::string ascii = json_ascii(json);
  for (char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << ascii;
  EXPECT_EQ(Json::parse(ascii), Json::parse(json));
  EXPECT_NE(ascii.find("\\ud83d\\udd25"), std::string::npos) << "beyond the first plane: a surrogate pair";
  EXPECT_EQ(json_ascii("[\"plain\"]"), "[\"plain\"]");
  // A broken sequence becomes U+FFFD and keeps what follows it.
  EXPECT_EQ(json_ascii("[\"a\xc3\"]"), "[\"a\\ufffd\"]");
}

TEST(JsonTable, TextsThatAreNotArraysOfObjectsAreRefused) {
  const char* cases[] = {
      "",
      "{}",
      "[1,2]",
      R"([{"a":1},[]])",
      R"([{"a":null}])",  // a null value would read as a missing one
      R"([{"a":1})",      // cut short
      R"([{"a":"open]})",
      R"([{"a":1}] [])",  // something after the array
      R"([{"a" 1}])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(json_objects_as_table(text).has_value());
  }
}

}  // namespace
}  // namespace wrenly::util
