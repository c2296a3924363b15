/*
 * Turns path text into comparison keys and containment answers. normpath does a purely lexical
 * cleanup, abspath anchors the text at the working folder first, and resolve_path also follows
 * links through resolve_links before normalising again. path_key and lexical_key add case folding
 * where kPathsFoldCase is set. is_under_resolved compares whole components of texts that are
 * already normalised, and is_path_under_root resolves both sides before calling it.
 */
#include "util/paths.h"

#include "util/fs.h"
#include "util/text.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace wrenly::util {

namespace {
#ifdef _WIN32
bool is_sep(char c) { return c == '/' || c == '\\'; }
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
bool is_sep(char c) { return c == '/'; }
#endif
}  // namespace

std::string normpath(std::string_view p) {
  if (p.empty()) return ".";
  std::string prefix;
  size_t i = 0;
#ifdef _WIN32
  // On Windows a drive such as "C:" is kept as a prefix and the absolute test starts after it, so
  // "C:\x" is absolute and "C:x" is not.
  if (p.size() >= 2 && p[1] == ':') {
    prefix = std::string(p.substr(0, 2));
    i = 2;
  }
  bool absolute = i < p.size() && is_sep(p[i]);
#else
  bool absolute = p[0] == '/';
  // Backslashes are ordinary characters in POSIX names.
#endif
  std::vector<std::string_view> parts;
  while (i < p.size()) {
#ifdef _WIN32
    while (i < p.size() && is_sep(p[i])) ++i;
    size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
#else
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
#endif
    std::string_view part = p.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    // ".." removes the last real component. In a relative path with nothing to remove it is kept,
    // so "a/../../b" becomes "../b". In an absolute path it is dropped at the root, so "/../x"
    // becomes "/x".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = prefix;
  if (absolute) out += kSep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += kSep;
    out += parts[k];
  }
  // An input such as "a/.." leaves nothing, and "." is returned, so this function never returns an
  // empty string.
  if (out.empty()) return ".";
  return out;
}

std::string abspath(std::string_view p) {
  std::error_code ec;
  fs::path ap = fs::absolute(to_path(p), ec);
  // If the absolute form cannot be built, the text is only normalised as given and may stay
  // relative.
  if (ec) return normpath(p);
  return normpath(from_path(ap));
}

std::string resolve_path(std::string_view p) {
  if (p.empty()) return abspath(".");
  // resolve_links may keep a trailing separator for a missing tail; normalise it away.
  return normpath(resolve_links(abspath(p)));
}

std::string path_key(std::string_view p) {
  std::string r = resolve_path(p);
  return kPathsFoldCase ? casefold(r) : r;
}

std::string lexical_key(std::string_view p) {
  std::string r = normpath(p);
  return kPathsFoldCase ? casefold(r) : r;
}

std::string forward_slashes(std::string_view p) {
  std::string r(p);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

bool is_under_resolved(std::string_view path, std::string_view root) {
  std::string a = kPathsFoldCase ? casefold(path) : std::string(path);
  std::string b = kPathsFoldCase ? casefold(root) : std::string(root);
  while (b.size() > 1 && is_sep(b.back())) b.pop_back();
  if (a.size() < b.size()) return false;
  if (a.compare(0, b.size(), b) != 0) return false;
  if (a.size() == b.size()) return true;
  if (!b.empty() && is_sep(b.back())) return true;  // root "/" or "C:\"
  // The next character must be a separator so that "/lib2" does not count as under "/lib".
  return is_sep(a[b.size()]);
}

bool is_path_under_root(std::string_view path, std::string_view root) {
  // An empty side never matches, instead of resolving to the working folder as resolve_path("")
  // would.
  if (path.empty() || root.empty()) return false;
  return is_under_resolved(resolve_path(path), resolve_path(root));
}

bool same_path(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

}  // namespace wrenly::util
