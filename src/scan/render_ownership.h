// Which project a render belongs to when several projects accept the same file.
//
// Each project's renders are matched on their own (match.h); a file can then be accepted by more
// than one project: "Lagoon" and "Lagoon v3" both accept "Lagoon v3.wav", "Afterglow" and
// "Afterglow copy" both accept "Afterglow.mp3". The file belongs to the project it fits best: one
// whose normalised title the file has; then the one whose name the file's name carries most fully
// ("Night Shift FINAL" over "Night Shift" for "Night Shift FINAL (Master)"); then the higher score
// (the scorer alone can rate "Harbor v2" above "Harbor" for "Harbor (Master)"). Every other project
// keeps the file among its other audio, not matched, labelled "different version render". Projects
// that fit equally well (true duplicates in different folders, same score) all keep it. Files the user linked
// and Rendrel outputs are never taken away.
#pragma once

#include "scan/beat_row.h"

#include <cstddef>

namespace wrenly::scan {

// The order of a row's audio: linked first, then matched, higher score, file name (lower-cased).
bool audio_entry_before(const ExportEntry& a, const ExportEntry& b);

// Sets the fields that follow from a row's primary render (exports): has_export, export_count,
// export_state, latest_export_modified, latest_export_path and render_possible.
void apply_primary_render_fields(BeatRow& row);

// Takes accepted renders away from every project but the one each fits best, moving the next
// accepted file of a row up as its primary render. Answers the number of rows changed.
size_t settle_render_ownership(RowList& rows);

}  // namespace wrenly::scan
