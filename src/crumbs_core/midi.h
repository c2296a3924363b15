// Standard MIDI Files of crumbs: format 1, one track, every event on MIDI channel 1.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crumbs_core/model.h"

namespace wrenly::crumbs {

inline constexpr double EXPORT_DEFAULT_TEMPO = 120.0;
inline constexpr int MIDI_MAX_PITCH = 127;

// The bytes of one file: the track name (trimmed, at most 120 characters, left out when empty),
// the tempo (a number from 1 to 999, else 120 BPM; very slow tempos are written at the slowest
// tempo the file can hold), then a note-on and a note-off per row, sorted by tick with note-offs
// before note-ons and then by pitch. A length of 0 becomes one tick; velocity 0 becomes 100.
// Throws std::invalid_argument("invalid PPQ") unless ppq is 1..32767.
std::string midi_bytes(const std::vector<NoteRow>& notes, int64_t ppq, const nlohmann::json& tempo,
                       const std::string& track_name);

// The BPM a tempo value stands for (the rule above).
double midi_tempo_bpm(const nlohmann::json& tempo);

}  // namespace wrenly::crumbs
