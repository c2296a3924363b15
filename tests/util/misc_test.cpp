#include "util/crypto.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace wrenly::util {
namespace {

TEST(Uuid, Version5MatchesTheRfcExample) {
  // The name-based UUID of this URL in the URL namespace, as other implementations compute it.
  EXPECT_EQ(uuid_dashed(uuid5_hex(uuid_namespace_url(), "http://python.org/")), "4c565f0d-3f5a-5890-b41b-20cf47701c5e");
  std::string v4 = uuid4_hex();
  EXPECT_EQ(v4.size(), 32u);
  EXPECT_EQ(v4[12], '4');
  EXPECT_NE(uuid4_hex(), v4);
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Json, DumpReplacesInvalidUtf8AndTruthinessFollowsPython) {
  Json j = {{"name", std::string("bad\xff")}};
  EXPECT_EQ(dump(j), "{\"name\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_FALSE(truthy(Json()));
  EXPECT_FALSE(truthy(Json(0)));
  EXPECT_FALSE(truthy(Json("")));
  EXPECT_FALSE(truthy(Json::array()));
  EXPECT_TRUE(truthy(Json("0")));
  EXPECT_TRUE(truthy(Json(0.1)));
  EXPECT_EQ(text_form(Json(140)), "140");
  EXPECT_EQ(text_form(Json(false)), "");
  EXPECT_EQ(text_form(Json(nullptr)), "");
  EXPECT_TRUE(parse_lenient_object("[1,2]").empty());
  EXPECT_TRUE(parse_lenient_object("{oops").is_object());
}

TEST(Regex, SearchesWithUnicodeAndStopsAtTheMatchLimit) {
  Regex stems("stems?");
  EXPECT_TRUE(stems.search("Old Stems/stems"));
  EXPECT_FALSE(Regex("(").ok());
  Regex word("\\w+", Regex::kAnchoredWhole);
  EXPECT_TRUE(word.search("Beyoncé"));
  EXPECT_FALSE(word.search("two words"));
  Regex evil("(a+)+$", Regex::kNone, 10000);
  EXPECT_FALSE(evil.search(std::string(40, 'a') + "!"));
  EXPECT_TRUE(Regex::last_hit_limit());
}

TEST(IsoTime, RoundTrips) {
  double t = 0;
  ASSERT_TRUE(parse_iso_utc("2026-09-03T12:34:56Z", t));
  EXPECT_EQ(utc_iso(t), "2026-09-03T12:34:56Z");
  EXPECT_FALSE(parse_iso_utc("yesterday", t));
}

}  // namespace
}  // namespace wrenly::util
