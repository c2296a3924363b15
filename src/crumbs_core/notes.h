// Measures of a group of notes: FL note names, readable note rows, polyphony, key guess and
// the content fingerprints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crumbs_core/model.h"
#include "flp/project.h"

namespace wrenly::crumbs {

// MIDI number of an FL note name such as "C5" (60) or "Db3"; none for anything else or a
// number outside 0..131.
std::optional<int> note_name_to_midi(std::string_view value);

// The pattern's readable notes in file order; a note whose key cannot be read is dropped alone.
std::vector<NoteRow> note_rows(const flp::Pattern& pattern);

// Most notes sounding at once; notes that touch end to end do not overlap.
int polyphony(const std::vector<NoteRow>& rows);

// Krumhansl-Schmuckler key guess such as "C" or "Am"; none for fewer than 3 notes.
std::optional<std::string> key_guess(const std::vector<NoteRow>& rows);

// "sha256:<hex>" over the notes relative to the earliest one; none for no notes.
std::optional<std::string> fingerprint_midi(const std::vector<NoteRow>& rows);
// The sample's path normalised, with "\" as separator.
std::string fingerprint_sample(const std::string& path);

// The compact text the MIDI fingerprint hashes, e.g. [[0,96,60,100],[96,96,62,100]].
std::string fingerprint_text(const std::vector<NoteRow>& rows);

}  // namespace wrenly::crumbs
