// The library list and the edits of beat metadata.
#pragma once

#include "api/priority.h"
#include "library/library.h"
#include "rendrel/state.h"
#include "scan/beat_row.h"
#include "web/http.h"

#include <optional>
#include <string>
#include <vector>

namespace wrenly::api {

// The row joined with the beat's metadata, render status, priority and next action, as JSON text
// (the row's fields in order, then the added ones). fmt is the render format ("mp3" or "wav";
// anything else is "wav"); snapshot may be null (a fresh one is taken).
//
// The list view is what the page's list needs: other_audio holds only the beat's own files (linked
// by hand, rendered by Rendrel, the preferred version); the rest only add to other_audio_omitted,
// and the detail panel asks /api/beat_audio for them. Everything derived (has_preview, priority,
// next action) is the same in both views. It leaves out what the page never reads: copies and counts
// kept for other readers (export_state beside render_state, modified_str, path_aliases, the bounce
// record beside its status, label and error, ...), and of each file its resolved path, extension and
// score (scan::list_entries()).
// ListTable: the list view as the page reads it in tables, which also leaves out the id, folder and
// newest render wherever the page rebuilds them from the row's other fields.
enum class RowView { Full, List, ListTable };
void append_enriched_row_json(std::string& out, const scan::BeatRow& row, const library::Document& doc,
                              const std::string& fmt, const rendrel::QueueSnapshot* snapshot,
                              RowView view = RowView::Full);
std::string enriched_row_json(const scan::BeatRow& row, const library::Document& doc, const std::string& fmt,
                              const rendrel::QueueSnapshot* snapshot);
util::Json enrich(const scan::BeatRow& row, const library::Document& doc, const std::string& fmt = "",
                  const rendrel::QueueSnapshot* snapshot = nullptr);

// What the priority and next-action rules read of a row.
PriorityInput priority_input_of(const scan::BeatRow& row);

// Applies the accepted fields of an update object to the record of bid (creating it).
void apply_beat_updates(library::Document& doc, const std::string& bid, const util::Json& fields);
// Whether an edit may address bid: it has metadata, or some cached row carries it, or no rows are
// known yet (start-up).
bool beat_id_is_known(const std::string& bid);
// Id lists of request bodies: null gives an empty list, a non-list nullopt (the caller answers 400),
// otherwise the text of each element whose trimmed text is not empty.
std::optional<std::vector<std::string>> request_id_list(const util::Json& value);

void register_beat_routes(web::Router& router);

}  // namespace wrenly::api
