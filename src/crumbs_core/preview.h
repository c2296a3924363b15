// Note previews: the exact notes of one MIDI crumb, read again from its project, with a playable
// gate per note, the loop length in whole bars, the channel's root note and the tempo. The same
// notes feed the interface's player and the single MIDI downloads, so what plays is what is dragged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "crumbs_core/model.h"
#include "flp/project.h"

namespace wrenly::crumbs {

struct Connection;

inline constexpr size_t PREVIEW_CACHE_LIMIT = 32;

// The row does not exist, is not a MIDI crumb or has no pattern id, or the id is not an integer.
struct PreviewNotFound : std::runtime_error {
  PreviewNotFound() : std::runtime_error("preview_not_found") {}
};
// The linked project can no longer give the notes (moved, deleted, unreadable, pattern gone).
struct PreviewUnavailable : std::runtime_error {
  PreviewUnavailable() : std::runtime_error("preview_unavailable") {}
};

// A note row with the ticks it sounds (0: rings until the sample ends) and whether the stored
// length is 0. `length` stays as stored.
struct PreviewNote : NoteRow {
  int64_t gate = 0;
  bool one_shot = false;
};

struct Preview {
  int64_t crumb_id = 0;
  int64_t ppq = 0;
  std::optional<double> tempo;  // the project's, else the indexed one
  int64_t loop_ticks = 0;       // whole 4/4 bars, at least one
  int root_note = 60;
  std::vector<PreviewNote> notes;  // file order
};

// {ok, crumb_id, kind: "midi", ppq, tempo, loop_ticks, root_note, notes: [{rack_channel, midi,
// position, length, velocity, gate, one_shot}]}
nlohmann::json to_json(const Preview& p);

// The preview of a crumb row; crumb_id is a number or text. Throws PreviewNotFound or
// PreviewUnavailable. Answers from the cache when the project file is unchanged; the project is
// parsed outside the cache's lock.
Preview build_preview(Connection& c, const nlohmann::json& crumb_id);
nlohmann::json preview_payload(Connection& c, const nlohmann::json& crumb_id);

// Whether a channel cuts its own notes: its cut group reads (n, n) with n not 0.
bool cuts_itself(const flp::Channel& channel);
// Adds the gates to the notes in place (file order kept) and answers them.
std::vector<PreviewNote>& apply_note_gates(std::vector<PreviewNote>& notes, const flp::Project& project,
                                           int64_t loop_ticks);
// The loop length of notes: the latest end rounded up to whole 4/4 bars, at least one bar.
int64_t loop_ticks_for(const std::vector<PreviewNote>& notes, int64_t ppq);

// Forgets every cached preview (also done whenever a parser is configured).
void clear_preview_cache();

}  // namespace wrenly::crumbs
