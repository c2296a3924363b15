// Timestamped backups of the library document in the user's backup folder.
#include "library/cloud_backup.h"

#include "library/detail.h"

#include "settings/settings.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wrenly::library {

namespace {

// Shared by every call and thread; the mutex guards last_attempt, which the throttle in
// write_cloud_backup compares against.
struct ThrottleState {
  std::mutex mu;
  std::optional<double> last_attempt;  // monotonic seconds of the last backup attempt
};

ThrottleState& throttle() {
  // The object is allocated once and never destroyed, so it stays usable even during static
  // destruction.
  static ThrottleState* s = new ThrottleState;
  return *s;
}

bool name_has_form(const std::string& name, std::string_view prefix) {
  std::string lower = util::to_lower(name);
  // The lowered name must start with the prefix, end in ".json" and have at least one character
  // between the two.
  return lower.size() > prefix.size() + 5 && lower.compare(0, prefix.size(), prefix) == 0 &&
         lower.compare(lower.size() - 5, 5, ".json") == 0;
}

// Best effort: some synced folders refuse to force data to disk; the rename still happens.
void try_force_to_disk(const std::string& path) {
#ifndef _WIN32
  // O_CLOEXEC keeps the descriptor out of child processes; a failed open or fsync is ignored.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
#else
  (void)path;
#endif
}

struct Listed {
  std::string name;
  std::string path;
  int64_t size = 0;
  double mtime = 0;
};

// Files of the folder whose names have the given form, newest first (by modification time, then
// by name).
std::vector<Listed> list_form(const std::string& folder, std::string_view prefix) {
  std::vector<Listed> out;
  std::error_code ec;
  fs::directory_iterator it(util::to_path(folder), ec), end;
  if (ec) throw std::runtime_error("Cannot list " + folder + ": " + ec.message());
  // An error partway through the listing ends the walk and keeps what was gathered; only a folder
  // that cannot be opened throws.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    // Entries whose type cannot be read are skipped.
    if (!it->is_regular_file(fec)) continue;
    std::string name = util::from_path(it->path().filename());
    if (!name_has_form(name, prefix)) continue;
    std::string path = util::from_path(it->path());
    util::FileStat st = util::stat_path(path);
    out.push_back(Listed{name, path, static_cast<int64_t>(st.size), st.mtime});
  }
  // Newest first; files with equal times fall back to the name in descending order.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.name > b.name;
  });
  return out;
}

void trim_to(const std::vector<Listed>& files, size_t keep) {
  // Everything after the first `keep` entries is removed; a file that cannot be removed stays, and
  // no error is raised.
  for (size_t i = keep; i < files.size(); ++i) {
    std::error_code ec;
    fs::remove(util::to_path(files[i].path), ec);
  }
}

}  // namespace

namespace detail {
void reset_cloud_backup_state() {
  std::lock_guard<std::mutex> l(throttle().mu);
  throttle().last_attempt.reset();
}

// Writes text to folder/prefix + stamp + ".json" through a temporary "....json.tmp" beside it
// (never matching the backup name form). A name already taken gets "-2", "-3", ... after the stamp.
std::string write_stamped_json(const std::string& folder, std::string_view prefix, const std::string& text,
                               double wall) {
  std::string base = std::string(prefix) + util::local_stamp(wall);
  std::string name = base + ".json";
  // A taken stamp gives base-2.json, then base-3.json, and so on until a name is free.
  for (int i = 2; util::path_exists(util::path_join(folder, name)); ++i) name = base + "-" + std::to_string(i) + ".json";
  std::string target = util::path_join(folder, name);
  // The random part keeps temporary names of concurrent writers apart, and the ".tmp" ending keeps
  // them out of name_has_form.
  std::string tmp = util::path_join(folder, base + "." + util::random_hex(4) + ".json.tmp");
  try {
    {
      std::ofstream out(util::to_path(tmp), std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("Cannot create " + tmp);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();
      if (!out) throw std::runtime_error("Cannot write " + tmp);
    }
    // The data is forced to disk, where the folder allows it, before the rename publishes it under
    // the final name.
    try_force_to_disk(tmp);
    fs::rename(util::to_path(tmp), util::to_path(target));
  } catch (...) {
    std::error_code ec;
    fs::remove(util::to_path(tmp), ec);
    throw;
  }
  return target;
}
}  // namespace detail

void reset_cloud_backup_throttle() { detail::reset_cloud_backup_state(); }

std::string cloud_backup_enabled() {
  std::string folder = settings::values()->cloud_backup_folder;
  // An empty answer means backups are off: either no folder is set or the folder does not exist
  // now.
  if (folder.empty() || !util::dir_exists(folder)) return "";
  return folder;
}

void write_cloud_backup(const Document& doc) {
  std::string folder;
  try {
    folder = settings::values()->cloud_backup_folder;
    if (folder.empty()) return;
    util::Clock& clock = detail::store_clock();
    {
      // The throttle comes before any look at the folder, so a slow or missing network folder
      // costs at most one attempt every ten minutes.
      std::lock_guard<std::mutex> l(throttle().mu);
      double now = clock.monotonic();
      // Within CLOUD_BACKUP_MIN_INTERVAL_SECONDS of the last attempt nothing is done. The attempt
      // time is recorded before the write, so failed attempts are throttled too.
      if (throttle().last_attempt && now - *throttle().last_attempt < CLOUD_BACKUP_MIN_INTERVAL_SECONDS) return;
      throttle().last_attempt = now;
    }
    if (!util::dir_exists(folder)) return;
    detail::write_stamped_json(folder, CLOUD_BACKUP_PREFIX, document_text(doc), clock.wall());
    // Old files are trimmed only after a successful write: the newest CLOUD_BACKUP_KEEP backups
    // stay, and pre-restore copies in the same folder are cut to PRE_RESTORE_KEEP.
    trim_to(list_form(folder, CLOUD_BACKUP_PREFIX), CLOUD_BACKUP_KEEP);
    trim_to(list_form(folder, PRE_RESTORE_PREFIX), PRE_RESTORE_KEEP);
  } catch (const std::exception& e) {
    util::log_runtime("Cloud backup failed for " + folder + ": " + e.what());
  } catch (...) {
    util::log_runtime("Cloud backup failed for " + folder + ": unknown error");
  }
}

std::vector<BackupFile> list_cloud_backup_files() {
  std::vector<BackupFile> out;
  std::string folder = cloud_backup_enabled();
  if (folder.empty()) return out;
  try {
    for (auto& f : list_form(folder, CLOUD_BACKUP_PREFIX)) out.push_back(BackupFile{f.name, f.path, f.size, f.mtime});
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string sha256_of_file(const std::string& path, size_t chunk_size) {
  std::ifstream in(util::to_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + path);
  util::Digest digest(util::DigestKind::Sha256);
  // A chunk size of 0 is raised to 1 byte so that every read can make progress.
  std::string buf(std::max<size_t>(chunk_size, 1), '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read sets failbit at end of file, but gcount still holds the bytes it got, so the
    // tail is hashed before the loop stops.
    std::streamsize n = in.gcount();
    if (n > 0) digest.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  // End of file ends the loop normally; only badbit marks a read error.
  if (in.bad()) throw std::runtime_error("Cannot read " + path);
  return util::hex_encode(digest.finish());
}

}  // namespace wrenly::library
