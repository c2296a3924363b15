#include "util/fs.h"

#include "util/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wrenly::util {

fs::path to_path(std::string_view utf8) {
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
  if (!fs::exists(to_path(path), ec)) throw std::runtime_error("No such file: '" + path + "'");
  auto data = read_file(path);
  if (!data) throw std::runtime_error("Cannot read '" + path + "': " + std::strerror(errno));
  return *data;
}

void atomic_write(const std::string& target, std::string_view data, std::string_view tmp_prefix,
                  std::string_view tmp_suffix) {
  fs::path tp = to_path(target);
  fs::path dir = tp.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp_name = std::string(tmp_prefix) + random_hex(8) + std::string(tmp_suffix);
  fs::path tmp = dir / to_path(tmp_name);
  auto fail = [&](const std::string& what) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw std::runtime_error(what);
  };
#ifdef _WIN32
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("Cannot create temporary file in '" + from_path(dir) + "'");
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) fail("Cannot write '" + from_path(tmp) + "'");
  }
  if (!MoveFileExW(tmp.c_str(), tp.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("Cannot replace '" + target + "' (error " + std::to_string(GetLastError()) + ")");
#else
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("Cannot create temporary file in '" + from_path(dir) + "': " + std::strerror(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      fail("Cannot write '" + from_path(tmp) + "': " + std::strerror(e));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    fail("Cannot flush '" + from_path(tmp) + "': " + std::strerror(e));
  }
  if (::close(fd) != 0) fail("Cannot close '" + from_path(tmp) + "': " + std::strerror(errno));
  if (::rename(tmp.c_str(), tp.c_str()) != 0)
    fail("Cannot replace '" + target + "': " + std::strerror(errno));
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
#endif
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

FileStat stat_path(const std::string& path) {
  FileStat st;
#ifdef _WIN32
  std::error_code ec;
  auto p = to_path(path);
  auto s = fs::status(p, ec);
  if (ec || !fs::exists(s)) return st;
  st.exists = true;
  st.is_dir = fs::is_directory(s);
  st.is_file = fs::is_regular_file(s);
  if (st.is_file) st.size = fs::file_size(p, ec);
  auto t = fs::last_write_time(p, ec);
  if (!ec) {
    auto sys = std::chrono::clock_cast<std::chrono::system_clock>(t);
    st.mtime = std::chrono::duration<double>(sys.time_since_epoch()).count();
  }
#else
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) return st;
  st.exists = true;
  st.is_dir = S_ISDIR(sb.st_mode);
  st.is_file = S_ISREG(sb.st_mode);
  st.size = static_cast<uint64_t>(sb.st_size);
  st.mtime = static_cast<double>(sb.st_mtim.tv_sec) + static_cast<double>(sb.st_mtim.tv_nsec) / 1e9;
#endif
  return st;
}

bool set_mtime(const std::string& path, double mtime) {
#ifdef _WIN32
  std::error_code ec;
  auto tp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(mtime)));
  fs::last_write_time(to_path(path), std::chrono::clock_cast<std::chrono::file_clock>(tp), ec);
  return !ec;
#else
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  ts[1].tv_nsec = static_cast<long>((mtime - static_cast<double>(ts[1].tv_sec)) * 1e9);
  return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
#endif
}

namespace {
size_t last_sep(std::string_view p) { return p.find_last_of("/\\"); }
}  // namespace

std::string base_name(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t i = last_sep(path);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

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
  if (dot == std::string::npos || dot == 0) return "";
  return b.substr(dot);
}

std::string stem(std::string_view path) {
  std::string b = base_name(path);
  size_t dot = b.rfind('.');
  if (dot == std::string::npos || dot == 0) return b;
  return b.substr(0, dot);
}

std::string path_join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string r(a);
  if (r.back() != '/' && r.back() != '\\') r += '/';
  r += b;
  return r;
}

}  // namespace wrenly::util
