// Title similarity: the Ratcliff/Obershelp ratio of two strings, character by character.
//
// Find the longest common substring (on ties the one starting first in a, then first in b), recurse
// on the pieces left and right of it, and let M be the total length matched: the ratio is
// 2*M / (len(a) + len(b)), or 1.0 for two empty strings. For a second string of 200 characters or more,
// characters that make up more than 1% of it (plus one) do not seed a match (they can still extend
// one): the same weighting Python's difflib applies, so results agree everywhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace wrenly::scan {

// Lengths count characters (code points); invalid UTF-8 bytes count one each.
double similarity_ratio(std::string_view a, std::string_view b);
// The matched length M.
size_t similarity_matches(std::string_view a, std::string_view b);
// 2*min(la, lb) / (la + lb): an upper bound of the ratio from the lengths alone.
double similarity_length_bound(size_t la, size_t lb);

}  // namespace wrenly::scan
