/*
 * Takes one read of the library for an export and resolves requested ids against it. find builds
 * its id index on first use, which is why by_id_ is mutable even though the view is const.
 */
#include "exports/library_view.h"

#include "api/beats.h"
#include "scan/project_scan.h"

namespace wrenly::exports {

const scan::BeatRow* LibraryView::find(const std::string& id) const {
  // The index is filled once. When there are no rows it stays empty, and every lookup answers
  // nullptr.
  if (by_id_.empty() && !rows->empty())
    for (const scan::BeatRowPtr& r : *rows) by_id_.emplace(r->id, r.get());  // the first row of an id wins
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

util::Json LibraryView::enriched(const scan::BeatRow& row) const { return api::enrich(row, *doc, fmt, &snapshot); }

LibraryView take_library_view() {
  LibraryView view;
  view.rows = scan::scan_beats(false, true);
  // A null scan result becomes an empty row list, so find and the report code can dereference rows
  // without checking it.
  if (!view.rows) view.rows = std::make_shared<const scan::BeatRows>();
  view.doc = library::load_data_readonly();
  view.fmt = library::default_bounce_format();
  view.snapshot = rendrel::rendrel_queue_snapshot();
  return view;
}

ChosenBeats choose_beats(const LibraryView& view, const std::vector<std::string>& ids) {
  ChosenBeats out;
  for (const std::string& id : ids) {
    if (const scan::BeatRow* row = view.find(id))
      out.beats.push_back(view.enriched(*row));
    else
      out.unknown.push_back(id);
  }
  return out;
}

}  // namespace wrenly::exports
