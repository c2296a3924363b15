/*
 * Gives each test a uniquely named folder under the system temp folder that disappears with the
 * object, plus helpers that read and write files by relative name. LogCapture installs a log
 * observer that keeps each event as a "level | message" line behind a mutex for later searches.
 */
#include "support/temp_dir.h"

#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace wrenly::test {

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path() / ("wrenly-test-" + util::random_hex(6));
  fs::create_directories(base);
  // canonical needs an existing path, so it runs after creation; it resolves symlinks in the temp
  // location.
  path_ = util::from_path(fs::canonical(base));
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(util::to_path(path_), ec);
}

std::string TempDir::file(std::string_view rel) const {
  std::string p = util::path_join(path_, rel);
#ifdef _WIN32
  // Windows tests work with the paths a Windows user has: backslashes throughout.
  for (char& c : p)
    if (c == '/') c = '\\';
#endif
  return p;
}

std::string TempDir::write(std::string_view rel, std::string_view content, double mtime) const {
  std::string p = file(rel);
  // Missing parent folders are created first, so deep relative names work.
  fs::create_directories(util::to_path(p).parent_path());
  FILE* f = util::open_file(p, "wb");
  if (!f) throw std::runtime_error("cannot write " + p);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  // Zero or negative mtime leaves the time the write gave it.
  if (mtime > 0) util::set_mtime(p, mtime);
  return p;
}

std::string TempDir::mkdir(std::string_view rel) const {
  std::string p = file(rel);
  fs::create_directories(util::to_path(p));
  return p;
}

// A missing or unreadable file reads as an empty string.
std::string TempDir::read(std::string_view rel) const { return util::read_file(file(rel)).value_or(""); }

bool TempDir::exists(std::string_view rel) const { return util::path_exists(file(rel)); }

struct LogCapture::Impl {
  std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : impl_(new Impl) {
  Impl* impl = impl_;
  // The observer captures the Impl pointer, not this.
  util::set_log_observer([impl](const std::string& level, const std::string& msg) {
    std::lock_guard<std::mutex> l(impl->mu);
    impl->lines.push_back(level + " | " + msg);
  });
}

LogCapture::~LogCapture() {
  // Cleared before the Impl is freed, so later log events no longer reach it.
  util::set_log_observer(nullptr);
  delete impl_;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

// Counts lines, not occurrences: lines "info | a a" and "warn | a" give count("a") == 2.
size_t LogCapture::count(std::string_view text) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  size_t n = 0;
  for (auto& line : impl_->lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::all() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  std::string out;
  for (auto& line : impl_->lines) out += line + "\n";
  return out;
}

}  // namespace wrenly::test
