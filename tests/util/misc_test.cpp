/*
 * Checks small utilities against fixed values: UUID version 5 and the shape of version 4, MD5 and
 * SHA-256 digests, gzip round trips and the refusal of damaged streams, JSON dumping and
 * truthiness, the regex wrapper's match limit, and ISO time parsing. The expected outputs are
 * written out in full, so any change in encoding shows up as a mismatch.
 */
#include "util/crypto.h"
#include "util/gzip.h"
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
  // Hex index 12 is the UUID version digit; a second call must give a different random value.
  EXPECT_EQ(v4[12], '4');
  EXPECT_NE(uuid4_hex(), v4);
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Gzip, RoundTripsAndReadsWhatGzipWrites) {
  std::string big;
  // Builds at least 300 KiB of varied text, so a large input is tested beside the empty, short and
  // binary ones.
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "row " + std::to_string(i * 7919 % 100003) + ",";
  for (const std::string& bytes : {std::string(), std::string("Night Shift"), std::string("\0\xff\x01", 3), big}) {
    std::string packed = gzip(bytes);
    // 18 bytes is gzip's fixed 10-byte header plus its 8-byte trailer, so even empty input reaches
    // it; every stream starts with the gzip magic bytes.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(gunzip(packed), bytes) << bytes.size();
  }
  // `gzip -n` of "Night Shift".
  const std::string from_gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\xcb\x4c\xcf\x28\x51\x08\xce\xc8\x4c\x2b\x01\x00"
                              "\x8e\xe9\x24\x44\x0b\x00\x00\x00", 31);
  EXPECT_EQ(gunzip(from_gzip), "Night Shift");
}

TEST(Gzip, DamagedStreamsAreRefused) {
  const std::string packed = gzip("Night Shift, Ocean Drive, Live Set");
  std::string bad_crc = packed;
  // Six bytes from the end lies inside the trailer's CRC-32, which comes before the 4-byte length.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  // A cut trailer, a wrong CRC, bytes after the stream and text that is not gzip all give nullopt.
  for (const std::string& damaged : {packed.substr(0, packed.size() - 4), bad_crc, packed + "tail", std::string("plain text")})
    EXPECT_EQ(gunzip(damaged), std::nullopt);
}

TEST(Json, DumpReplacesInvalidUtf8AndTruthinessFollowsPython) {
  Json j = {{"name", std::string("bad\xff")}};
  // The invalid byte is replaced by U+FFFD rather than failing the dump.
  EXPECT_EQ(dump(j), "{\"name\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_FALSE(truthy(Json()));
  EXPECT_FALSE(truthy(Json(0)));
  EXPECT_FALSE(truthy(Json("")));
  EXPECT_FALSE(truthy(Json::array()));
  EXPECT_TRUE(truthy(Json("0")));
  EXPECT_TRUE(truthy(Json(0.1)));
  EXPECT_EQ(text_form(Json(140)), "140");
  // false and null give empty text, while a number gives its digits.
  EXPECT_EQ(text_form(Json(false)), "");
  EXPECT_EQ(text_form(Json(nullptr)), "");
  // Text that is not an object yields an empty result, and broken text still yields an object.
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
  // The third argument caps the match work at 10000, so this backtracking-heavy pattern fails
  // instead of running long, and last_hit_limit tells why.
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
