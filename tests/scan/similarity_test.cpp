#include "scan/similarity.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenly::scan {
namespace {

// A long pair: the second string is over 200 characters, so its most frequent characters do not
// seed matches (161 characters match; 162 would without that weighting).
const std::string kLongA =
    R"x(]k_]eo:9e`tr9.]I4-h|u'pU]wrw6s#g*)&:Ap%_L[o;f@uHc!x,^wFWj,~CK@eG%*l/V/HT*${!=<(`S~UX+lt;zEN-JM#W13B~.#)_b8{k:]e:2XvT0UX=!EoI$<9Uqvm.'4=[D#rMHT++-<nuB#pRRs^2oam3T9t5J@rB:6tj;{Taq,X(//&eCA~UCXpbHf8*2@akwrr+F=<$*EW]B)'8GRgm2-Q3]Mx|fn)x";
const std::string kLongB =
    R"x(]k_]eo:9e`tr9.]I4-h|u'pU]wrw6s#g*)&:Ap%_3o&$`P}J&$pu+a*JK3++]iR'~2NP,{`+X%cm#sxSSn#q+,-u0CXMT|n^[_i,.#)_b8{k:]e:2XvT0UX=!EoI$<9Uqvm.'4=[D#rMHT++-<nuB#pRRs^2oam3T9t5J@rB:6tj;{Taq,X(//&eCA~UCXpbHf8*2@akwrr+F=<$*EW]B)'8GRgmzzzzzzzzzzzzzzzzzzzz)x";

TEST(Similarity, RatiosOfKnownPairs) {
  struct Case {
    std::string a, b;
    size_t matches;
    double ratio;
  } cases[] = {
      {"", "", 0, 1.0},
      {"a", "", 0, 0.0},
      {"abc", "abc", 3, 1.0},
      {"nova ember", "nova tides", 6, 0.6},
      {"dune", "dune sketch", 4, 0.5333333333333333},
      {"harbor 140 gm", "velvet 140 gm", 7, 0.5384615384615384},
      {"sunday tape", "sunday tapes", 11, 0.9565217391304348},
      {"abcd", "bcda", 3, 0.75},
      {"qabxcd", "abycdf", 4, 0.6666666666666666},  // blocks on both sides of the longest match
      {"abab", "baba", 3, 0.75},
      {"xyz", "abc", 0, 0.0},
      // Characters, not bytes.
      {"caf\u00e9 noir", "cafe noir", 8, 0.8888888888888888},
      {"\u00e9t\u00e9", "ete", 1, 0.3333333333333333},
      {kLongA, kLongB, 161, 0.6851063829787234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.substr(0, 20) + " | " + c.b.substr(0, 20));
    EXPECT_EQ(similarity_matches(c.a, c.b), c.matches);
    EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.ratio);
  }
}

TEST(Similarity, LongSecondStringWhereEveryCharacterIsFrequent) {
  // 200+ characters drawn from a few letters: every character is too frequent to seed a match; only
  // the equal first characters count (an empty best match still takes in equal neighbours).
  std::string a, b;
  for (int i = 0; i < 260; ++i) a += "ab c"[(i * 7 + i / 3) % 4];
  for (int i = 0; i < 240; ++i) b += "ab cd"[(i * 5 + i / 7) % 5];
  EXPECT_EQ(similarity_matches(a, b), 1u);
  // Below 200 characters the same kind of text matches normally.
  EXPECT_EQ(similarity_matches(a.substr(0, 150), b.substr(0, 150)), 24u);
}

TEST(Similarity, LengthBoundIsAnUpperBound) {
  EXPECT_DOUBLE_EQ(similarity_length_bound(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(similarity_length_bound(4, 11), 8.0 / 15.0);
  EXPECT_GE(similarity_length_bound(4, 11), similarity_ratio("dune", "dune sketch"));
}

}  // namespace
}  // namespace wrenly::scan
