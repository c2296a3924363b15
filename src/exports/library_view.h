// What every export reads of the library at once: the scan's rows (fast mode), the library document
// read-only, the default render format and one snapshot of the render queue.
#pragma once

#include "library/library.h"
#include "rendrel/state.h"
#include "scan/beat_row.h"
#include "util/json.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wrenly::exports {

struct LibraryView {
  scan::BeatRowsPtr rows;  // never null
  std::shared_ptr<const library::Document> doc;
  std::string fmt;
  rendrel::QueueSnapshot snapshot;

  // The row of a beat id, nullptr when the scan has none.
  const scan::BeatRow* find(const std::string& id) const;
  // The row joined with its metadata, render status, priority and next action.
  util::Json enriched(const scan::BeatRow& row) const;

 private:
  mutable std::unordered_map<std::string, const scan::BeatRow*> by_id_;
};

LibraryView take_library_view();

// The requested ids split into the rows found (request order) and the unknown ids.
struct ChosenBeats {
  std::vector<util::Json> beats;  // enriched rows
  std::vector<std::string> unknown;
};
ChosenBeats choose_beats(const LibraryView& view, const std::vector<std::string>& ids);

}  // namespace wrenly::exports
