// Timestamped copies of the library document in a user-chosen (usually cloud-synced) folder:
// written after saves at most every ten minutes, ten kept, listed, verified and restored by name.
#pragma once

#include "library/library.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wrenly::library {

inline constexpr double CLOUD_BACKUP_MIN_INTERVAL_SECONDS = 600;
inline constexpr size_t CLOUD_BACKUP_KEEP = 10;
inline constexpr size_t PRE_RESTORE_KEEP = 10;
inline constexpr const char* CLOUD_BACKUP_PREFIX = "wrenly_data-backup-";
inline constexpr const char* PRE_RESTORE_PREFIX = "wrenly_data-pre-restore-";

// The backup folder when backups are enabled (setting not empty and an existing folder), else "".
std::string cloud_backup_enabled();

// Called by save_data after every successful save (outside the data lock). Throttled: at most one
// attempt every CLOUD_BACKUP_MIN_INTERVAL_SECONDS per process, checked before the folder is
// touched. Never throws; failures are logged.
void write_cloud_backup(const Document& doc);

struct BackupFile {
  std::string name;
  std::string path;
  int64_t size = 0;
  double mtime = 0;
};
// Backups (not pre-restore snapshots), newest first; empty when disabled or unlistable.
std::vector<BackupFile> list_cloud_backup_files();

// SHA-256 of a file read in blocks, lowercase hex; throws std::runtime_error when unreadable.
std::string sha256_of_file(const std::string& path, size_t chunk_size = 1048576);

// Forgets the time of the last backup attempt (the next save writes one).
void reset_cloud_backup_throttle();

}  // namespace wrenly::library
