// The project model the reader hands out: what the program needs of an FL Studio
// project, nothing more. Plain data; every text is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flp/events.h"

namespace wrenly::flp {

// Event 21. Values outside the list are kept as their number.
enum class ChannelType : int {
  sampler = 0,
  ts404 = 1,  // obsolete built-in synth
  generator = 2,
  layer = 3,
  audio_clip = 4,
  automation_clip = 5,
};

struct CutGroup {
  int cut = 0;     // the group this channel cuts
  int cut_by = 0;  // the group that cuts this channel
  bool operator==(const CutGroup&) const = default;
};

struct Keyboard {
  int root_note = 60;  // MIDI number, C5 = 60
};

struct Channel {
  std::optional<int> iid;                   // event 64; notes refer to it
  std::optional<std::string> name;          // the rack name as stored (may be empty)
  std::optional<std::string> display_name;  // `name` when not empty, else the plugin name when not empty
  std::optional<std::string> plugin_name;   // factory name of the generator, e.g. "Sytrus" (event 201)
  std::string sample_path;                  // as stored, placeholders kept; empty when none
  std::optional<CutGroup> cut_group;        // none when the file has no cut-group event
  Keyboard keyboard;
  std::optional<ChannelType> type;
};

struct Note {
  int rack_channel = 0;    // iid of the channel that plays it
  std::string key;         // FL note name, "C5" = MIDI 60
  int midi_key = 60;       // the same key as a number 0..131
  uint32_t position = 0;   // ticks from the pattern start
  uint32_t length = 0;     // ticks; 0 marks a one-shot (step sequencer)
  int velocity = 100;      // 0..128
  int pan = 64;            // 0..128
  int release = 64;        // 0..128
  int fine_pitch = 120;    // 120 = no detune, 10 cents per unit
  int mod_x = 128;
  int mod_y = 128;
  int midi_channel = 0;    // also the note colour
  int group = 0;           // note group, 0 = none (24-byte records only)
  uint16_t flags = 0;
};

struct Pattern {
  std::optional<int> iid;           // event 65; none for notes met before any pattern was opened
  std::optional<std::string> name;  // first name event of the pattern
  std::vector<Note> notes;          // in file order
};

struct Project {
  int format = 0;                 // header format, 0 for a project
  int header_channel_count = 0;   // channel count declared in the header
  int ppq = 0;                    // ticks per quarter note
  std::optional<double> tempo;    // BPM
  std::string version;            // e.g. "20.8.4.2576"; empty when the file has none
  FlVersion fl_version;           // `version` as numbers
  std::vector<Channel> channels;  // rack order
  std::vector<Pattern> patterns;  // order of first appearance
};

enum class ParseStatus {
  ok,       // the whole event stream was read
  damaged,  // reading stopped at damage; the model holds everything before it
  failed    // nothing usable: unreadable file, not a project
};

struct ParseResult {
  ParseStatus status = ParseStatus::failed;
  Project project;
  std::string error;                  // why the parse failed or where the damage is; empty when ok
  std::vector<std::string> warnings;  // oddities that did not stop the reading

  bool ok() const { return status == ParseStatus::ok; }
  // The model can be used (possibly incomplete when damaged).
  bool usable() const { return status != ParseStatus::failed; }
};

}  // namespace wrenly::flp
