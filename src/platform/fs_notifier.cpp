/*
 * Packs one change into an FsEvent and calls the handler with it, logging anything the handler
 * throws as a warning instead of passing it on to the caller.
 */
#include "platform/fs_notifier.h"

#include "util/log.h"

#include <exception>

namespace wrenly::platform {

void deliver_fs_event(const FsEventHandler& handler, FsEventKind kind, bool is_dir, std::string src, std::string dest) {
  FsEvent ev;
  ev.kind = kind;
  ev.is_directory = is_dir;
  ev.src_path = std::move(src);
  ev.dest_path = std::move(dest);
  try {
    handler(ev);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("File-system notifier: event handler failed: ") + e.what(), "warning");
  } catch (...) {
    // Throws that are not std::exception carry no what() text, so only the fixed message is
    // logged.
    util::log_runtime("File-system notifier: event handler failed.", "warning");
  }
}

}  // namespace wrenly::platform
