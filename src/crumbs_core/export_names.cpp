#include "crumbs_core/export_names.h"

#include <string_view>
#include <vector>

#include "util/text.h"
#include "util/zip_writer.h"

namespace wrenly::crumbs {
namespace {

bool forbidden(unsigned char c) { return c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos; }
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool edge(char c) { return c == ' ' || c == '.'; }

std::string strip_edges(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && edge(s[a])) ++a;
  while (b > a && edge(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

std::string export_stem(const std::string& value, const std::string& fallback) {
  std::string out;
  bool gap = false;
  for (char ch : util::trim(value)) {
    const auto c = static_cast<unsigned char>(ch);
    if (forbidden(c) || blank(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += ch;
  }
  out = strip_edges(util::utf8_truncate(strip_edges(out), 80));
  if (out.empty()) return fallback;
  return util::guard_reserved_device_name(out);
}

std::string export_unique_name(ClaimedNames& used, const std::string& stem, const std::string& extension,
                               const std::string& owner, const std::string& within, const std::string& across) {
  auto claim = [&](const std::string& name) {
    const std::string key = util::to_lower(name);
    if (used.count(key)) return false;
    used[key] = owner;
    return true;
  };
  const std::string plain = stem + extension;
  const auto taken = used.find(util::to_lower(plain));
  if (taken == used.end()) {
    claim(plain);
    return plain;
  }
  const bool same_project = taken->second == owner;
  std::vector<std::string> suffixes;
  for (const std::string* s : same_project ? std::vector{&within, &across} : std::vector{&across, &within}) {
    if (!s->empty()) suffixes.push_back(*s);
  }
  for (const std::string& suffix : suffixes) {
    const std::string name = stem + " (" + suffix + ")" + extension;
    if (claim(name)) return name;
  }
  const std::string base = suffixes.empty() ? stem : stem + " (" + suffixes.front() + ")";
  for (int n = 2;; ++n) {
    const std::string name = base + " (" + std::to_string(n) + ")" + extension;
    if (claim(name)) return name;
  }
}

}  // namespace wrenly::crumbs
