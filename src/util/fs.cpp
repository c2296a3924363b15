/*
 * Holds the platform-neutral half of the file helpers. UTF-8 strings convert to and from
 * std::filesystem paths through char8_t. Whole-file reads and existence checks turn errors into
 * nullopt or false. Path splitting works on strings alone and treats '/' and '\\' alike; the
 * platform files reuse it, as resolve_links does with dir_name, base_name and path_join.
 */
#include "util/fs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace wrenly::util {

fs::path to_path(std::string_view utf8) {
  // Passing the bytes as char8_t makes the path decode them as UTF-8 rather than through the
  // narrow code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string from_path(const fs::path& p) {
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(to_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  // A size of zero or a failed tellg (-1) falls back to streaming to the end, so a file that
  // reports no size is still read whole.
  if (size > 0) {
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(data.data(), size);
    if (!in) return std::nullopt;
  } else {
    in.seekg(0);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return data;
}

std::string read_file_or_throw(const std::string& path) {
  std::error_code ec;
  // The separate existence check gives a missing file its own message; other failures report errno
  // left by the open or read.
  if (!fs::exists(to_path(path), ec)) throw std::runtime_error("No such file: '" + path + "'");
  auto data = read_file(path);
  if (!data) throw std::runtime_error("Cannot read '" + path + "': " + std::strerror(errno));
  return *data;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(to_path(path), ec);
}

bool dir_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(to_path(path), ec);
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(to_path(path), ec);
}

namespace {
size_t last_sep(std::string_view p) { return p.find_last_of("/\\"); }
}  // namespace

// Trailing separators are stripped but one character is kept: "a/b/" gives "b", while "/" gives
// "".
std::string base_name(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t i = last_sep(path);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

// Examples: "/a" gives "/", "a/b/" gives "a", and a bare "a" gives "".
std::string dir_name(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t i = last_sep(path);
  if (i == std::string_view::npos) return "";
  if (i == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, i));
}

std::string extension(std::string_view path) {
  std::string b = base_name(path);
  size_t dot = b.rfind('.');
  // A leading dot is not an extension: ".bashrc" gives "", while "x.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return b.substr(dot);
}

std::string stem(std::string_view path) {
  std::string b = base_name(path);
  size_t dot = b.rfind('.');
  // Mirrors extension: "x.tar.gz" gives "x.tar" and ".bashrc" stays whole.
  if (dot == std::string::npos || dot == 0) return b;
  return b.substr(0, dot);
}

std::string path_join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string r(a);
  // A separator is added only when a does not already end in one: "a" and "b" give "a/b", while
  // "a\\" and "b" give "a\\b".
  if (r.back() != '/' && r.back() != '\\') r += '/';
  r += b;
  return r;
}

}  // namespace wrenly::util
