// A generator of realistic FL Studio projects for the Crumbs benchmark: a rack of sampled drums
// and synths, patterns over one to four channels, shared drum grooves (so fingerprints repeat
// across projects) and sample paths in FL's stored forms.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flp_writer.h"

namespace wrenly::crumbs::corpus {

struct Rack {
  const char* name;
  const char* sample;  // empty for a synth
};

inline const std::vector<Rack>& rack_pool() {
  static const std::vector<Rack> pool = {
      {"Kick", "D:\\Samples\\Drums\\Kicks\\Kick %d.wav"},
      {"Snare", "D:\\Samples\\Drums\\Snares\\Snare %d.wav"},
      {"Hat", "%FLStudioFactoryData%\\Data\\Patches\\Packs\\Drums\\Hats\\Hat %d.wav"},
      {"Open Hat", "D:\\Samples\\Drums\\Hats\\OH %d.wav"},
      {"Clap", "D:\\Samples\\Drums\\Claps\\Clap %d.wav"},
      {"Perc", "D:\\Samples\\Loops\\Perc %d.wav"},
      {"808", "D:\\Samples\\808s\\808 %d.wav"},
      {"Vox Chop", "%FLStudioUserData%\\Audio\\Rendered\\Vox %d.wav"},
      {"Lead", ""},
      {"Pad", ""},
      {"Keys", ""},
      {"Pluck", ""},
      {"Sytrus", ""},
      {"Bass", ""},
  };
  return pool;
}

// One project's bytes; `seed` decides everything, so a corpus can be made again exactly.
inline flp::testing::Bytes project(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  const int channels = pick(6, 12);
  const int patterns = pick(6, 12);
  flp::testing::FlpWriter w("21.2.2.3914");
  w.dword(156, static_cast<uint32_t>(pick(80, 170) * 1000));
  for (int p = 1; p <= patterns; ++p) {
    std::vector<flp::testing::NoteRecord> notes;
    const int voices = pick(1, 4);
    for (int v = 0; v < voices; ++v) {
      const uint16_t rack = static_cast<uint16_t>(pick(0, channels - 1));
      const bool drum = rack < 8;
      const int groove = pick(0, 40);  // drum grooves come from a small shared pool
      std::mt19937 g(drum ? static_cast<uint32_t>(groove) : rng());
      const int count = drum ? 8 + static_cast<int>(g() % 24) : 4 + static_cast<int>(g() % 40);
      for (int n = 0; n < count; ++n) {
        flp::testing::NoteRecord r;
        r.rack = rack;
        r.position = static_cast<uint32_t>(drum ? n * 48 : (g() % 64) * 24);
        r.length = drum ? 0 : 24 * (1 + g() % 8);
        r.key = static_cast<uint16_t>(drum ? 60 : 36 + g() % 48);
        r.velocity = static_cast<uint8_t>(60 + g() % 68);
        notes.push_back(r);
      }
    }
    w.word(65, static_cast<uint16_t>(p));
    w.notes(notes);
  }
  for (int c = 0; c < channels; ++c) {
    const Rack& r = rack_pool()[static_cast<size_t>(c) % rack_pool().size()];
    w.channel(static_cast<uint16_t>(c), r.sample[0] ? 0 : 2, r.name);
    if (r.sample[0]) {
      char path[160];
      std::snprintf(path, sizeof path, r.sample, pick(1, 60));
      w.text(196, path);
    }
    if (c == 0) {
      for (int p = 1; p <= patterns; ++p) {
        w.word(65, static_cast<uint16_t>(p));
        w.text(193, "Pattern " + std::to_string(p) + (p % 3 ? "" : " chords"));
      }
    }
  }
  w.word(99, 0);
  return w.bytes(96);
}

}  // namespace wrenly::crumbs::corpus
