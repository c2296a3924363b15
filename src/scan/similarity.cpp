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

// Where each character occurs in b, in ascending order, with the characters that are too frequent
// in a long b left out (they do not seed matches).
template <class T>
struct Positions;

template <>
struct Positions<char> {
  int head[256];
  void init() { std::fill(std::begin(head), std::end(head), -1); }
  int& first(char c) { return head[static_cast<unsigned char>(c)]; }
  int first_of(char c) const { return head[static_cast<unsigned char>(c)]; }
};

template <>
struct Positions<char32_t> {
  std::unordered_map<char32_t, int> head;
  void init() { head.clear(); }
  int& first(char32_t c) { return head.try_emplace(c, -1).first->second; }
  int first_of(char32_t c) const {
    auto it = head.find(c);
    return it == head.end() ? -1 : it->second;
  }
};

// Per-thread work arrays. Run lengths are kept per position of b together with the stamp of the
// row that wrote them, so nothing is ever cleared: a stamp from an older row reads as "no run".
struct Work {
  std::vector<int> next;
  std::vector<uint32_t> len_a, len_b;
  std::vector<uint64_t> row_a, row_b;
  uint64_t stamp = 0;
  std::vector<Range> stack;
  void fit(size_t lb) {
    if (next.size() < lb) {
      next.resize(lb);
      len_a.resize(lb);
      len_b.resize(lb);
      row_a.resize(lb, 0);
      row_b.resize(lb, 0);
    }
  }
};

// Total length of the matching blocks of a and b.
template <class T>
size_t matching_total(const T* a, size_t la, const T* b, size_t lb) {
  if (la == 0 || lb == 0) return 0;
  thread_local Work w;
  w.fit(lb);
  thread_local Positions<T> pos;
  pos.init();

  // Characters too frequent in a long b do not seed matches.
  std::unordered_map<T, size_t> counts;
  const bool long_b = lb >= 200;
  const size_t ntest = lb / 100 + 1;
  if (long_b)
    for (size_t j = 0; j < lb; ++j) ++counts[b[j]];
  for (size_t j = lb; j-- > 0;) {
    if (long_b && counts[b[j]] > ntest) {
      w.next[j] = -2;  // popular: never a seed
      continue;
    }
    int& h = pos.first(b[j]);
    w.next[j] = h;
    h = static_cast<int>(j);
  }

  w.stack.clear();
  w.stack.push_back({0, la, 0, lb});
  size_t total = 0;
  while (!w.stack.empty()) {
    const Range r = w.stack.back();
    w.stack.pop_back();
    size_t besti = r.alo, bestj = r.blo, bestsize = 0;
    uint32_t* prev_len = w.len_a.data();
    uint32_t* cur_len = w.len_b.data();
    uint64_t* prev_row = w.row_a.data();
    uint64_t* cur_row = w.row_b.data();
    uint64_t prev_stamp = ++w.stamp;  // the row before alo: nothing
    for (size_t i = r.alo; i < r.ahi; ++i) {
      const uint64_t row = ++w.stamp;
      for (int jj = pos.first_of(a[i]); jj >= 0; jj = w.next[static_cast<size_t>(jj)]) {
        const size_t j = static_cast<size_t>(jj);
        if (j < r.blo) continue;
        if (j >= r.bhi) break;
        const uint32_t k = (j > r.blo && prev_row[j - 1] == prev_stamp) ? prev_len[j - 1] + 1 : 1;
        cur_len[j] = k;
        cur_row[j] = row;
        if (k > bestsize) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestsize = k;
        }
      }
      std::swap(prev_len, cur_len);
      std::swap(prev_row, cur_row);
      prev_stamp = row;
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
    if (r.alo < besti && r.blo < bestj) w.stack.push_back({r.alo, besti, r.blo, bestj});
    if (besti + bestsize < r.ahi && bestj + bestsize < r.bhi)
      w.stack.push_back({besti + bestsize, r.ahi, bestj + bestsize, r.bhi});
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
