// The notes of one MIDI crumb as downloads and staging write them: the same notes the preview
// plays, so a dragged pattern and a played pattern agree.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "crumbs_core/index.h"
#include "crumbs_core/model.h"
#include "util/json.h"

namespace wrenly::crumbs {

struct CrumbMidi {
  std::vector<NoteRow> notes;
  int64_t ppq = 0;
  util::Json tempo;  // a number, or null
};

enum class CrumbMidiFailure {
  NotFound,     // no such row, not a MIDI crumb, or no pattern id
  Unavailable,  // the project can no longer give the notes
};

std::variant<CrumbMidi, CrumbMidiFailure> crumb_midi(Connection& c, int64_t crumb_id);

}  // namespace wrenly::crumbs
