// Small FL Studio projects and crumb rows for the Crumbs core tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "crumbs_core/configure.h"
#include "crumbs_core/extract.h"
#include "flp_writer.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace wrenly::crumbs::testing {

struct ChannelSpec {
  uint16_t iid;
  std::string name;
  std::string sample;  // stored sample path, empty for a synth
};

struct PatternSpec {
  uint16_t iid;
  std::string name;
  std::vector<flp::testing::NoteRecord> notes;
};

// An FL 20 project: the note blocks first, then the rack, as FL writes them.
inline flp::testing::Bytes project_bytes(const std::vector<ChannelSpec>& channels,
                                         const std::vector<PatternSpec>& patterns, uint16_t ppq = 96,
                                         uint32_t tempo_milli = 140000) {
  flp::testing::FlpWriter w("20.8.4.2576");
  w.dword(156, tempo_milli);
  for (const PatternSpec& p : patterns) {
    w.word(65, p.iid);
    w.notes(p.notes);
  }
  for (const ChannelSpec& c : channels) {
    w.channel(c.iid, c.sample.empty() ? 2 : 0, c.name);
    if (!c.sample.empty()) w.text(196, c.sample);
  }
  for (const PatternSpec& p : patterns) {
    if (p.name.empty()) continue;
    w.word(65, p.iid);
    w.text(193, p.name);
  }
  w.word(99, 0);
  return w.bytes(ppq);
}

inline std::string write_project(const test::TempDir& dir, const std::string& rel,
                                 const std::vector<ChannelSpec>& channels, const std::vector<PatternSpec>& patterns,
                                 double mtime = 0) {
  const auto b = project_bytes(channels, patterns);
  return dir.write(rel, std::string(b.begin(), b.end()), mtime);
}

inline flp::testing::NoteRecord note(uint32_t position, uint16_t rack, uint16_t key, uint32_t length = 96,
                                     uint8_t velocity = 100) {
  flp::testing::NoteRecord n;
  n.position = position;
  n.rack = rack;
  n.key = key;
  n.length = length;
  n.velocity = velocity;
  return n;
}

// Restores the default configuration when a test ends.
struct ConfigGuard {
  ConfigGuard() { reset_configuration(); }
  ~ConfigGuard() { reset_configuration(); }
};

// Project keys as a Windows program makes them: lower-cased, with "/" separators.
inline std::string windows_style_key(const std::string& path) {
  std::string k = util::to_lower_ascii(path);
  std::replace(k.begin(), k.end(), '\\', '/');
  return k;
}

}  // namespace wrenly::crumbs::testing
