/*
 * Encodes note rows as a one-track Standard MIDI File. note_events turns each row into an on/off
 * pair and sorts them. track_chunk writes the name and tempo meta events, the notes as delta-timed
 * events and an end-of-track event. midi_bytes wraps the track in MThd and MTrk chunks with
 * big-endian lengths.
 */
#include "crumbs_core/midi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "util/text.h"

namespace wrenly::crumbs {
namespace {

// The 1 BPM floor asks for 60,000,000 microseconds per quarter note, which is clamped to
// 16,777,215.
constexpr int64_t MAX_TEMPO_MICROS = 0xFFFFFF;  // the tempo event's 24 bits
constexpr size_t TRACK_NAME_MAX = 120;

struct Event {
  int64_t tick;
  bool on;
  int pitch;
  int velocity;
};

void put_u16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void put_u32(std::string& out, uint32_t v) {
  put_u16(out, v >> 16);
  put_u16(out, v & 0xFFFF);
}

// Variable-length quantity: seven bits a byte, most significant first.
void put_vlq(std::string& out, uint64_t v) {
  char buf[10];
  int n = 0;
  buf[n++] = static_cast<char>(v & 0x7F);
  while (v >>= 7) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
  while (n) out += buf[--n];
}

// The delta is always 0, so the name and tempo sit at tick 0, and end-of-track falls on the last
// note event's tick.
void put_meta(std::string& track, uint8_t type, const std::string& data) {
  put_vlq(track, 0);
  track += '\xFF';
  track += static_cast<char>(type);
  put_vlq(track, data.size());
  track += data;
}

std::vector<Event> note_events(const std::vector<NoteRow>& notes) {
  std::vector<Event> events;
  events.reserve(notes.size() * 2);
  for (const NoteRow& n : notes) {
    // Negative positions start at tick 0, and lengths below one tick become one.
    const int64_t start = std::max<int64_t>(0, n.position);
    const int64_t length = std::max<int64_t>(1, n.length);
    const int pitch = std::clamp(n.midi, 0, MIDI_MAX_PITCH);
    // Velocity 0 would read as a note-off to players, so it becomes 100; other values are clamped
    // to 1..127.
    const int velocity = n.velocity == 0 ? 100 : static_cast<int>(std::clamp<int64_t>(n.velocity, 1, 127));
    events.push_back({start, true, pitch, velocity});
    events.push_back({start + length, false, pitch, 0});
  }
  // At equal ticks note-offs come first, so a note ending where the same pitch restarts does not
  // cut off the new note. The sort is stable for equal pitches.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.on != b.on) return !a.on;
    return a.pitch < b.pitch;
  });
  return events;
}

std::string track_chunk(const std::vector<NoteRow>& notes, const nlohmann::json& tempo, const std::string& name) {
  std::string track;
  const std::string title = util::utf8_truncate(util::trim(name), TRACK_NAME_MAX);
  if (!title.empty()) put_meta(track, 0x03, title);
  // 140 BPM gives 60,000,000 / 140 = 428,571.43, rounded to 428,571 microseconds per quarter note.
  const auto micros = std::clamp<int64_t>(std::llround(60000000.0 / midi_tempo_bpm(tempo)), 1, MAX_TEMPO_MICROS);
  put_meta(track, 0x51, std::string{static_cast<char>(micros >> 16), static_cast<char>((micros >> 8) & 0xFF),
                                    static_cast<char>(micros & 0xFF)});
  int64_t now = 0;
  for (const Event& e : note_events(notes)) {
    // Ticks ascend after sorting, so each delta is never negative.
    put_vlq(track, static_cast<uint64_t>(e.tick - now));
    now = e.tick;
    // A channel nibble of 0 puts every event on MIDI channel 1.
    track += static_cast<char>(e.on ? 0x90 : 0x80);
    track += static_cast<char>(e.pitch);
    track += static_cast<char>(e.velocity);
  }
  put_meta(track, 0x2F, "");
  return track;
}

}  // namespace

// Numbers are taken as they are and strings are trimmed, then parsed. Other JSON types, unparsable
// text and values outside 1..999 give 120. For example, " 95.5 " gives 95.5 and 1000 gives 120.
double midi_tempo_bpm(const nlohmann::json& tempo) {
  double bpm = EXPORT_DEFAULT_TEMPO;
  if (tempo.is_number()) {
    bpm = tempo.get<double>();
  } else if (tempo.is_string()) {
    if (!util::parse_double(util::trim(tempo.get<std::string>()), bpm)) bpm = EXPORT_DEFAULT_TEMPO;
  }
  if (!std::isfinite(bpm) || bpm < 1.0 || bpm > 999.0) bpm = EXPORT_DEFAULT_TEMPO;
  return bpm;
}

std::string midi_bytes(const std::vector<NoteRow>& notes, int64_t ppq, const nlohmann::json& tempo,
                       const std::string& track_name) {
  // The header's division holds ticks per quarter note in 15 bits.
  if (ppq <= 0 || ppq > 0x7FFF) throw std::invalid_argument("invalid PPQ");
  const std::string track = track_chunk(notes, tempo, track_name);
  // The header is six bytes long, format 1 with one track, then the PPQ as the division; the track
  // length follows "MTrk" as 32 bits.
  std::string out = "MThd";
  put_u32(out, 6);
  put_u16(out, 1);  // format 1
  put_u16(out, 1);  // one track
  put_u16(out, static_cast<uint32_t>(ppq));
  out += "MTrk";
  put_u32(out, static_cast<uint32_t>(track.size()));
  out += track;
  return out;
}

}  // namespace wrenly::crumbs
