#include "scan/similarity.h"

#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace wrenly::scan {

namespace {

struct Range {
  size_t alo, ahi, blo, bhi;
};

// Total length of the matching blocks of a and b.
template <class T>
size_t matching_total(const T* a, size_t la, const T* b, size_t lb) {
  if (la == 0 || lb == 0) return 0;
  // Characters too frequent in a long b do not seed matches.
  std::vector<char> popular;
  bool any_popular = false;
  if (lb >= 200) {
    const size_t ntest = lb / 100 + 1;
    std::unordered_map<T, size_t> counts;
    for (size_t j = 0; j < lb; ++j) ++counts[b[j]];
    popular.assign(lb, 0);
    for (size_t j = 0; j < lb; ++j) {
      if (counts[b[j]] > ntest) {
        popular[j] = 1;
        any_popular = true;
      }
    }
  }

  // prev[j + 1] / cur[j + 1]: length of the common run ending at b[j] (and at a[i - 1] / a[i]).
  thread_local std::vector<uint32_t> prev_buf, cur_buf;
  if (prev_buf.size() < lb + 1) {
    prev_buf.resize(lb + 1);
    cur_buf.resize(lb + 1);
  }
  uint32_t* prev = prev_buf.data();
  uint32_t* cur = cur_buf.data();

  thread_local std::vector<Range> stack;
  stack.clear();
  stack.push_back({0, la, 0, lb});
  size_t total = 0;
  while (!stack.empty()) {
    const Range r = stack.back();
    stack.pop_back();
    size_t besti = r.alo, bestj = r.blo, bestsize = 0;
    std::fill(prev + r.blo, prev + r.bhi + 1, 0u);
    for (size_t i = r.alo; i < r.ahi; ++i) {
      const T ai = a[i];
      cur[r.blo] = 0;
      for (size_t j = r.blo; j < r.bhi; ++j) {
        uint32_t k = 0;
        if (b[j] == ai && !(any_popular && popular[j])) {
          k = prev[j] + 1;
          if (k > bestsize) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestsize = k;
          }
        }
        cur[j + 1] = k;
      }
      std::swap(prev, cur);
    }
    // Extend the best run over equal neighbours (only popular characters can still extend it).
    while (besti > r.alo && bestj > r.blo && a[besti - 1] == b[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < r.ahi && bestj + bestsize < r.bhi && a[besti + bestsize] == b[bestj + bestsize])
      ++bestsize;
    if (bestsize == 0) continue;
    total += bestsize;
    if (r.alo < besti && r.blo < bestj) stack.push_back({r.alo, besti, r.blo, bestj});
    if (besti + bestsize < r.ahi && bestj + bestsize < r.bhi)
      stack.push_back({besti + bestsize, r.ahi, bestj + bestsize, r.bhi});
  }
  return total;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

size_t similarity_matches(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) return matching_total(a.data(), a.size(), b.data(), b.size());
  std::u32string ua = util::utf8_decode(a), ub = util::utf8_decode(b);
  return matching_total(ua.data(), ua.size(), ub.data(), ub.size());
}

double similarity_ratio(std::string_view a, std::string_view b) {
  size_t la, lb, m;
  if (is_ascii(a) && is_ascii(b)) {
    la = a.size();
    lb = b.size();
    m = matching_total(a.data(), la, b.data(), lb);
  } else {
    std::u32string ua = util::utf8_decode(a), ub = util::utf8_decode(b);
    la = ua.size();
    lb = ub.size();
    m = matching_total(ua.data(), la, ub.data(), lb);
  }
  if (la + lb == 0) return 1.0;
  return 2.0 * static_cast<double>(m) / static_cast<double>(la + lb);
}

double similarity_length_bound(size_t la, size_t lb) {
  if (la + lb == 0) return 1.0;
  return 2.0 * static_cast<double>(std::min(la, lb)) / static_cast<double>(la + lb);
}

}  // namespace wrenly::scan
