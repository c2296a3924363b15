/*
 * Turns a pattern's note names into MIDI note rows and derives measures from those rows. The
 * measures are the most notes sounding at once, a key guess and a content fingerprint. The key
 * guess matches a duration-weighted pitch-class histogram against rotated major and minor
 * profiles. note_rows is the entry point, and its NoteRow list feeds polyphony, key_guess and
 * fingerprint_text; fingerprint_midi hashes that text. Sample fingerprints are separate and work
 * on a path alone.
 */
#include "crumbs_core/notes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "util/crypto.h"
#include "util/paths.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

// Indexed by pitch class, so key_guess names root 0 as "C" and root 9 as "A".
constexpr std::array<const char*, 12> PITCH_NAMES = {"C", "C#", "D", "D#", "E", "F",
                                                     "F#", "G", "G#", "A", "A#", "B"};
// Weights per semitone above a key's root, index 0 being the root itself; cosine_score rotates
// them onto each candidate root.
constexpr std::array<double, 12> MAJOR_PROFILE = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> MINOR_PROFILE = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

int letter_semitone(char c) {
  switch (c) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
    default: return -1;
  }
}

// Cosine similarity between the histogram and the profile rotated so its index 0 lands on `root`.
// For example, root 2 compares hist[2] with profile[0] and hist[1] with profile[11]. An all-zero
// histogram scores 0 instead of dividing by zero.
double cosine_score(const std::array<double, 12>& hist, const std::array<double, 12>& profile,
                    int root) {
  double dot = 0, hh = 0, pp = 0;
  for (int i = 0; i < 12; ++i) {
    const double p = profile[static_cast<size_t>((i - root + 12) % 12)];
    dot += hist[static_cast<size_t>(i)] * p;
    hh += hist[static_cast<size_t>(i)] * hist[static_cast<size_t>(i)];
    pp += p * p;
  }
  if (hh <= 0 || pp <= 0) return 0;
  return dot / (std::sqrt(hh) * std::sqrt(pp));
}

}  // namespace

std::optional<int> note_name_to_midi(std::string_view value) {
  const std::string t = util::trim(value);
  // letter, optional "#" or "b", octave 0..10 (the whole text)
  if (t.size() < 2) return std::nullopt;
  // The letter is case-insensitive, but a flat must be a lowercase 'b' in second place.
  const int base = letter_semitone(static_cast<char>(std::tolower(static_cast<unsigned char>(t[0]))));
  if (base < 0) return std::nullopt;
  size_t i = 1;
  int accidental = 0;
  if (t[i] == '#') accidental = 1, ++i;
  else if (t[i] == 'b') accidental = -1, ++i;
  const std::string_view octave = std::string_view(t).substr(i);
  int oct;
  // Only a single digit or exactly "10" is accepted, so "C-1", "C05" or trailing text give none.
  if (octave.size() == 1 && octave[0] >= '0' && octave[0] <= '9') oct = octave[0] - '0';
  else if (octave == "10") oct = 10;
  else return std::nullopt;
  // "C5" is 12*5+0 = 60 and "Db3" is 12*3+2-1 = 37. "Cb0" gives -1 and "B#10" gives 132; both are
  // rejected below.
  const int midi = 12 * oct + base + accidental;
  if (midi < 0 || midi > 131) return std::nullopt;
  return midi;
}

std::vector<NoteRow> note_rows(const flp::Pattern& pattern) {
  std::vector<NoteRow> rows;
  rows.reserve(pattern.notes.size());
  for (const flp::Note& n : pattern.notes) {
    const auto midi = note_name_to_midi(n.key);
    if (!midi) continue;
    NoteRow r;
    r.rack_channel = n.rack_channel;
    r.midi = *midi;
    r.position = n.position;
    // Negative lengths are stored as 0, so later measures treat them like zero-length notes.
    r.length = std::max<int64_t>(0, n.length);
    r.velocity = n.velocity;
    rows.push_back(r);
  }
  return rows;
}

int polyphony(const std::vector<NoteRow>& rows) {
  // (position, +1 start / -1 end); ends sort before starts at the same position.
  std::vector<std::pair<int64_t, int>> events;
  events.reserve(rows.size() * 2);
  for (const NoteRow& r : rows) {
    events.emplace_back(r.position, 1);
    // A zero-length note still occupies one tick, so it counts as sounding. An end (-1) sorts
    // before a start (+1) at the same tick, so a note ending where another begins does not raise
    // the count.
    events.emplace_back(r.position + std::max<int64_t>(1, r.length), -1);
  }
  std::sort(events.begin(), events.end());
  int running = 0, best = 0;
  for (const auto& e : events) {
    running += e.second;
    best = std::max(best, running);
  }
  return best;
}

std::optional<std::string> key_guess(const std::vector<NoteRow>& rows) {
  if (rows.size() < 3) return std::nullopt;
  std::array<double, 12> hist{};
  // Each pitch class is weighted by total duration, at least one tick per note, so zero-length
  // notes still count.
  for (const NoteRow& r : rows) hist[static_cast<size_t>(r.midi % 12)] += static_cast<double>(std::max<int64_t>(1, r.length));
  // Scores are never negative for these non-negative inputs, so -2 makes the first candidate win.
  // Later candidates replace it only with a strictly higher score, so ties keep the lower root and
  // major over minor.
  double best = -2;
  int best_root = 0;
  bool best_minor = false;
  for (int root = 0; root < 12; ++root) {
    for (bool minor : {false, true}) {
      const double s = cosine_score(hist, minor ? MINOR_PROFILE : MAJOR_PROFILE, root);
      if (s > best) best = s, best_root = root, best_minor = minor;
    }
  }
  return std::string(PITCH_NAMES[static_cast<size_t>(best_root)]) + (best_minor ? "m" : "");
}

std::string fingerprint_text(const std::vector<NoteRow>& rows) {
  // Positions are made relative to the earliest note, so the same notes shifted in time give the
  // same text. An empty list gives "[]".
  int64_t earliest = rows.empty() ? 0 : rows.front().position;
  for (const NoteRow& r : rows) earliest = std::min(earliest, r.position);
  std::vector<std::array<int64_t, 4>> groups;
  groups.reserve(rows.size());
  for (const NoteRow& r : rows) groups.push_back({r.position - earliest, r.length, r.midi, r.velocity});
  // Sorting makes the text independent of file order: by relative position, then length, pitch and
  // velocity.
  std::sort(groups.begin(), groups.end());
  std::string out = "[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ',';
    const auto& g = groups[i];
    out += '[' + std::to_string(g[0]) + ',' + std::to_string(g[1]) + ',' + std::to_string(g[2]) + ',' +
           std::to_string(g[3]) + ']';
  }
  out += ']';
  return out;
}

std::optional<std::string> fingerprint_midi(const std::vector<NoteRow>& rows) {
  if (rows.empty()) return std::nullopt;
  return "sha256:" + util::sha256_hex(fingerprint_text(rows));
}

std::string fingerprint_sample(const std::string& path) {
  std::string key = util::lexical_key(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

}  // namespace wrenly::crumbs
