/*
 * Writes the project index file on a background thread and keeps only the newest content: submit
 * replaces pending_, and a single worker loop takes pending content until none is left. known_base
 * answers the rows and mark of content that is pending, being written or was last written for a
 * path and scan key. For written content it answers only while the file's time and size still
 * match. flush waits until the worker is idle, and the destructor calls it.
 */
#include "scan/index_writer.h"

#include "scan/project_index.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/thread.h"

#include <filesystem>

namespace wrenly::scan {

// Waits for the worker so run never uses this object after it is destroyed.
IndexFileWriter::~IndexFileWriter() { flush(); }

void IndexFileWriter::submit(IndexFileContent content) {
  std::unique_lock<std::mutex> lock(mu_);
  // Content not yet taken by the worker is replaced; while a worker runs it picks up the newer
  // content on its next turn.
  pending_ = std::move(content);
  if (running_) return;
  running_ = true;
  lock.unlock();
  try {
    util::spawn_thread("wrenly-index-writer", [this] { run(); });
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Could not start the index writer: ") + e.what(), "warning");
    // If no thread can be started, the write happens on the caller's thread.
    run();  // write here rather than not at all
  }
}

void IndexFileWriter::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!pending_) {
        running_ = false;
        idle_.notify_all();
        return;
      }
      // Taken under the lock but written outside it, so submit and known_base do not wait on the
      // disk.
      in_flight_ = std::move(*pending_);
      pending_.reset();
    }
    const IndexFileContent& c = *in_flight_;
    const bool ok = write_project_index_cache(c.path, *c.rows, c.scan_meta, c.scan_key, clock_.wall());
    // The time and size of the file just written are what known_base later compares against.
    const util::FileStat st = util::stat_path(c.path);
    if (ok && util::base_name(c.path) == PROJECT_INDEX_FILE_NAME) {
      const std::string legacy = util::path_join(util::dir_name(c.path), LEGACY_PROJECT_INDEX_FILE_NAME);
      std::error_code ec;
      // The legacy file is removed only after the current file name was written successfully; a
      // removal failure is ignored through ec.
      if (util::file_exists(legacy)) std::filesystem::remove(util::to_path(legacy), ec);
    }
    std::lock_guard<std::mutex> lock(mu_);
    IndexFileContent done = std::move(*in_flight_);
    in_flight_.reset();
    if (ok && st.exists) {
      written_mtime_ = st.mtime;
      written_size_ = st.size;
      written_ = std::move(done);
    } else {
      // A failed write forgets the previous content, so known_base cannot answer rows the file may
      // no longer hold.
      written_.reset();
    }
  }
}

void IndexFileWriter::flush() {
  std::unique_lock<std::mutex> lock(mu_);
  // idle_ is notified by run when it finds nothing pending and clears running_.
  idle_.wait(lock, [this] { return !running_; });
}

std::optional<IndexFileWriter::Base> IndexFileWriter::known_base(const std::string& path,
                                                                 const util::Json& scan_key) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Pending content is checked before in-flight content, and both before the written file, so the
  // newest rows for the path and key win.
  for (const auto* c : {&pending_, &in_flight_})
    if (*c && (*c)->path == path && (*c)->scan_key == scan_key) return Base{(*c)->rows, (*c)->mark};
  if (!written_ || written_->path != path || written_->scan_key != scan_key) return std::nullopt;
  const util::FileStat st = util::stat_path(path);
  // A file changed on disk since it was written, by time or size, is not answered from memory.
  if (!st.exists || st.mtime != written_mtime_ || st.size != written_size_) return std::nullopt;
  return Base{written_->rows, written_->mark};
}

}  // namespace wrenly::scan
