/*
 * Checks the text utilities: rounding to a number of decimals with ties to even, judged on the
 * double's exact binary value; UTF-8 length, truncation, validation and replacement; trimming that
 * knows Unicode spaces; case folding and accent stripping; and number parsing and formatting over
 * whole strings.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace wrenly::util {
namespace {

TEST(RoundHalfEven, DecidesOnTheBinaryValue) {
  struct Case {
    double in;
    int digits;
    double out;
  } cases[] = {
      {28.25, 1, 28.2},   // exactly representable: ties to even
      {28.35, 1, 28.4},   // binary value lies above the tie
      {2.675, 2, 2.67},   // binary value lies below the tie
      {0.125, 2, 0.12},   {0.375, 2, 0.38},  {-28.25, 1, -28.2},
      {99.95, 1, 100.0},  // 99.9500000000000028... rounds up
      {12.0, 1, 12.0},    {0.05, 1, 0.1},    {1e20, 1, 1e20},
  };
  // Each row is compared with EXPECT_EQ on doubles, so the rounded result must be exactly the
  // double nearest the written decimal, not merely close to it.
  for (auto& c : cases) EXPECT_EQ(round_half_even(c.in, c.digits), c.out) << c.in << " @" << c.digits;
}

TEST(Utf8, TruncateCountsCharactersAndNeverSplitsOne) {
  EXPECT_EQ(utf8_truncate("héllo", 2), "hé");
  EXPECT_EQ(utf8_truncate("🤝🤝🤝", 2), "🤝🤝");
  EXPECT_EQ(utf8_truncate("abc", 10), "abc");
  EXPECT_EQ(utf8_length("Beyoncé 🤝"), 9u);
}

TEST(Utf8, InvalidBytesAreReplaced) {
  // The string holds two faults: a lone 0xFF byte, and a two-byte lead 0xC3 cut off at the end.
  // Each one becomes a single U+FFFD in the sanitized output.
  std::string bad = std::string("ab\xff") + "c\xc3";
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_EQ(sanitize_utf8(bad), "ab\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD ok"));  // a real U+FFFD is valid
}

TEST(Text, TrimHandlesUnicodeSpaces) {
  EXPECT_EQ(trim("\u00a0 x y \t\n"), "x y");
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, CaseFoldingAndAccents) {
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(to_lower("ÉCOLE"), "école");
  EXPECT_EQ(strip_accents("Beyoncé Ñandú"), "Beyonce Nandu");
  EXPECT_EQ(nfkd("ﬁ"), "fi");
}

TEST(Text, NumbersParseWholeStringsOnly) {
  double d = 0;
  // Whitespace around the number is accepted, but trailing garbage and an empty string are
  // rejected.
  EXPECT_TRUE(parse_double(" 90.7 ", d));
  EXPECT_EQ(d, 90.7);
  EXPECT_FALSE(parse_double("12abc", d));
  EXPECT_FALSE(parse_double("", d));
  int64_t i = 0;
  EXPECT_TRUE(parse_int64("+42", i));
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(parse_int64("4.2", i));
  EXPECT_EQ(format_double(140.0), "140.0");
  EXPECT_EQ(format_double(69.42), "69.42");
}

}  // namespace
}  // namespace wrenly::util
