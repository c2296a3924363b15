/*
 * Turns the bytes of an FL Studio project into the Project model and also offers a tempo-only
 * scan. parse_bytes checks the header, walks the events with EventWalker and feeds each to
 * ProjectBuilder, which tracks the current channel and pattern. finish must run after the walk,
 * because the version text decides how channel names are resolved. Damage stops the walk but keeps
 * what was built, giving a damaged result, while oddities that do not stop reading become
 * warnings. scan_tempo sizes events the same way but looks only at tempo events and returns the
 * first one in range.
 */
#include "flp/reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "flp/events.h"
#include "flp/text.h"

namespace wrenly::flp {

namespace {

// read_notes picks one of these record sizes from the version and falls back to the other when
// only it divides the payload.
constexpr size_t NOTE_SIZE_OLD = 20;  // FL 8 and older
constexpr size_t NOTE_SIZE = 24;      // FL 9 and later
constexpr int MAX_KEY = 131;          // B10
// Channel ids are 16-bit; a stream with more channel events than that is garbage, and
// each one costs far more memory than the 3 bytes it takes in the file.
constexpr size_t MAX_CHANNELS = 65536;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Tempo as FL stores it: the new form (BPM x 1000) wins over the old whole + fine pair.
struct TempoEvents {
  std::optional<uint32_t> milli_bpm;
  std::optional<uint16_t> whole;
  std::optional<uint16_t> fine;

  // Returns true when the event was a tempo event.
  bool take(const Event& ev) {
    // Each field keeps only the first event of its kind; repeats are still reported as tempo
    // events but leave the value unchanged.
    switch (ev.id) {
      case event_id::TEMPO:
        if (!milli_bpm) milli_bpm = ev.value();
        return true;
      case event_id::TEMPO_COARSE:
        if (!whole) whole = ev.low16();
        return true;
      case event_id::TEMPO_FINE:
        if (!fine) fine = ev.low16();
        return true;
      default:
        return false;
    }
  }

  std::optional<double> old_form() const {
    if (!whole) return std::nullopt;
    // Example: whole 140 and fine 500 give 140.5 BPM; a missing fine part counts as 0.
    return double(*whole) + double(fine.value_or(0)) / 1000.0;
  }

  std::optional<double> tempo() const {
    // Example: milli_bpm 128500 gives 128.5, and the old pair is then ignored even if present.
    if (milli_bpm) return double(*milli_bpm) / 1000.0;
    return old_form();
  }
};

// What a channel's events left behind before the final naming rule applies.
struct ChannelScratch {
  // Both name events are held until finish, since which one wins depends on the version.
  std::optional<std::string> legacy;  // event 192
  std::optional<std::string> user;    // event 203
  // These flags make only the first sample path and root note count, because an empty path or a
  // root left at 60 cannot show whether one was already seen.
  bool have_sample = false;
  bool have_root = false;
};

class ProjectBuilder {
 public:
  ProjectBuilder(Project& project, std::vector<std::string>& warnings) : p_(project), warnings_(warnings) {}

  // Tempo events are taken anywhere; channel, pattern and mixer markers update the current state;
  // other events apply to the last opened channel only while in_channel_ is set.
  void handle(const Event& ev, const EventWalker& walker) {
    using namespace event_id;
    if (tempo_.take(ev)) return;
    switch (ev.id) {
      case NEW_CHANNEL: {
        // Past the limit the channel is counted and in_channel_ cleared, so its following events
        // are dropped instead of landing on the previous channel.
        if (p_.channels.size() >= MAX_CHANNELS) {
          ++ignored_channels_;
          in_channel_ = false;
          return;
        }
        Channel ch;
        ch.iid = ev.low16();
        p_.channels.push_back(std::move(ch));
        // scratch_ grows in step with channels, so index i of both refers to the same channel in
        // finish.
        scratch_.emplace_back();
        in_channel_ = true;
        return;
      }
      case NEW_ARRANGEMENT:
      case INSERT_NAME:
      case INSERT_DATA:
        // The mixer and the arrangements follow the rack: later plugin events name mixer slots.
        in_channel_ = false;
        return;
      case NEW_PATTERN:
        select_pattern(ev.low16());
        return;
      case PATTERN_NAME: {
        Pattern& pat = current_pattern();
        // Only the first name per pattern is kept, even when the same iid is reopened later.
        if (!pat.name) pat.name = text(ev, walker);
        return;
      }
      case PATTERN_NOTES:
        read_notes(ev, walker);
        return;
      default:
        break;
    }
    if (!in_channel_) return;
    Channel& ch = p_.channels.back();
    ChannelScratch& nm = scratch_.back();
    switch (ev.id) {
      case CHANNEL_TYPE:
        // Numbers outside the enum are stored as they are.
        if (!ch.type) ch.type = static_cast<ChannelType>(ev.value());
        break;
      case CHANNEL_NAME:
        if (!nm.legacy) nm.legacy = text(ev, walker);
        break;
      case DISPLAY_NAME:
        if (!nm.user) nm.user = text(ev, walker);
        break;
      case PLUGIN_NAME:
        if (!ch.plugin_name) ch.plugin_name = text(ev, walker);
        break;
      case SAMPLE_PATH:
        if (nm.have_sample) break;
        nm.have_sample = true;
        ch.sample_path = text(ev, walker);
        break;
      case CUT_GROUP:
        // The low 16 bits give the group it cuts and the high 16 the group cutting it; for example
        // 0x00020001 gives cut 1, cut_by 2.
        if (!ch.cut_group) ch.cut_group = CutGroup{ev.low16(), ev.high16()};
        break;
      case ROOT_NOTE: {
        // Only the first root note event counts, even when it is rejected for being above 131.
        if (nm.have_root) break;
        nm.have_root = true;
        const uint32_t v = ev.value();
        if (v <= uint32_t(MAX_KEY)) {
          ch.keyboard.root_note = static_cast<int>(v);
        } else {
          ++bad_root_notes_;
        }
        break;
      }
      default:
        break;
    }
  }

  // Run once after the walk: copies version and tempo, resolves channel names and turns the
  // counters into warnings.
  void finish(const EventWalker& walker) {
    p_.version = walker.version_text();
    p_.fl_version = walker.version();
    p_.tempo = tempo_.tempo();
    // FL 11 and older keep the rack name in 192; some plugins there also write a 203
    // holding the plugin's own name, which must not replace it. FL 12 and later name
    // channels with 203 only.
    const bool legacy_first = p_.fl_version.known && p_.fl_version.major < 12;
    for (size_t i = 0; i < p_.channels.size(); ++i) {
      Channel& ch = p_.channels[i];
      ChannelScratch& nm = scratch_[i];
      // The preferred event supplies the name whenever it was present, even empty; otherwise the
      // other is used. Example: under FL 20, with no 203 and a 192 of "Kick", the name is Kick.
      std::optional<std::string>& first = legacy_first ? nm.legacy : nm.user;
      std::optional<std::string>& second = legacy_first ? nm.user : nm.legacy;
      ch.name = first ? std::move(first) : std::move(second);
      if (ch.name && !ch.name->empty()) {
        ch.display_name = ch.name;
      } else if (ch.plugin_name && !ch.plugin_name->empty()) {
        ch.display_name = ch.plugin_name;
      }
    }
    if (dropped_notes_ > 0) {
      warnings_.push_back(std::to_string(dropped_notes_) + " note(s) with a key outside 0..131 were dropped");
    }
    if (ignored_channels_ > 0) {
      warnings_.push_back(std::to_string(ignored_channels_) + " channel(s) beyond " + std::to_string(MAX_CHANNELS) +
                          " were ignored");
    }
    if (bad_root_notes_ > 0) {
      warnings_.push_back(std::to_string(bad_root_notes_) + " root note(s) outside 0..131 were ignored");
    }
  }

 private:
  // Without a readable version the encoding is guessed from the payload; from 11.5 on text is
  // UTF-16LE, before that ANSI.
  TextEncoding encoding_for(std::span<const uint8_t> payload, const EventWalker& walker) const {
    const FlVersion& v = walker.version();
    if (!v.known) return guess_encoding(payload);
    return v.at_least(11, 5) ? TextEncoding::utf16le : TextEncoding::ansi;
  }

  std::string text(const Event& ev, const EventWalker& walker) const {
    return decode_text(ev.payload, encoding_for(ev.payload, walker));
  }

  void select_pattern(int iid) {
    // pattern_index_ maps an iid to its place in patterns, -1 when unseen; iids are 16-bit, so it
    // holds at most 65536 entries.
    if (static_cast<size_t>(iid) >= pattern_index_.size()) pattern_index_.resize(size_t(iid) + 1, -1);
    int& idx = pattern_index_[size_t(iid)];
    // Reopening a known iid selects its existing pattern, which keeps patterns in order of first
    // appearance.
    if (idx < 0) {
      idx = static_cast<int>(p_.patterns.size());
      Pattern pat;
      pat.iid = iid;
      p_.patterns.push_back(std::move(pat));
    }
    current_pattern_ = idx;
  }

  // Pattern events before any pattern was opened go to one pattern without an id.
  Pattern& current_pattern() {
    if (current_pattern_ < 0) {
      current_pattern_ = static_cast<int>(p_.patterns.size());
      p_.patterns.emplace_back();
    }
    return p_.patterns[size_t(current_pattern_)];
  }

  void read_notes(const Event& ev, const EventWalker& walker) {
    Pattern& pat = current_pattern();
    const size_t n = ev.payload.size();
    const FlVersion& v = walker.version();
    // A version below 9 means 20-byte records; an unknown version assumes 24.
    size_t rec = (v.known && v.major < 9) ? NOTE_SIZE_OLD : NOTE_SIZE;
    // Example: 48 bytes under FL 20 are two 24-byte records; 60 bytes divide only by 20, so three
    // old records are read, with a warning when the version was known.
    if (n % rec != 0) {
      const size_t other = rec == NOTE_SIZE ? NOTE_SIZE_OLD : NOTE_SIZE;
      if (n % other == 0) {
        if (v.known) {
          warnings_.push_back("notes at offset " + std::to_string(ev.offset) + " read as " +
                              std::to_string(other) + "-byte records");
        }
        rec = other;
      } else {
        // When neither size divides the payload, the version's size is kept and the leftover bytes
        // are skipped.
        warnings_.push_back("notes at offset " + std::to_string(ev.offset) + ": " + std::to_string(n % rec) +
                            " trailing byte(s) ignored");
      }
    }
    const size_t count = n / rec;
    pat.notes.reserve(pat.notes.size() + count);
    const uint8_t* d = ev.payload.data();
    for (size_t i = 0; i < count; ++i, d += rec) {
      Note note;
      note.position = le32(d);
      note.flags = le16(d + 4);
      note.rack_channel = le16(d + 6);
      note.length = le32(d + 8);
      int key;
      // Both layouts share position, flags, channel and length in the first 12 bytes and differ
      // from the key onward.
      if (rec == NOTE_SIZE) {
        key = le16(d + 12);
        note.group = le16(d + 14);
        note.fine_pitch = d[16];
        note.release = d[18];
        note.midi_channel = d[19];
        note.pan = d[20];
        note.velocity = d[21];
        note.mod_x = d[22];
        note.mod_y = d[23];
      } else {
        key = d[12];
        note.fine_pitch = d[13];
        note.release = d[14];
        note.midi_channel = d[15];
        note.pan = d[16];
        note.velocity = d[17];
        note.mod_x = d[18];
        note.mod_y = d[19];
      }
      // Keys above 131 are counted and dropped, not clamped; 20-byte records can hold keys up to
      // 255.
      if (key > MAX_KEY) {
        ++dropped_notes_;
        continue;
      }
      note.midi_key = key;
      note.key = note_name(key);
      pat.notes.push_back(std::move(note));
    }
  }

  Project& p_;
  std::vector<std::string>& warnings_;
  TempoEvents tempo_;
  std::vector<ChannelScratch> scratch_;
  std::vector<int> pattern_index_;
  int current_pattern_ = -1;
  bool in_channel_ = false;
  size_t dropped_notes_ = 0;
  size_t bad_root_notes_ = 0;
  size_t ignored_channels_ = 0;
};

// The event range of a file: the declared data chunk, cut to the bytes present.
size_t stream_end(const FileHeader& h, size_t file_size) {
  // read_header guarantees data_offset lies within the file, so this cannot wrap.
  const size_t available = file_size - h.data_offset;
  // Example: a declared 1000 bytes with 600 present ends the walk at data_offset + 600.
  return h.data_offset + std::min<size_t>(h.data_length, available);
}

}  // namespace

ParseResult parse_bytes(std::span<const uint8_t> bytes) {
  ParseResult r;
  FileHeader h;
  if (!read_header(bytes, h, r.error)) {
    r.status = ParseStatus::failed;
    return r;
  }
  Project& p = r.project;
  p.format = h.format;
  p.header_channel_count = h.channel_count;
  p.ppq = h.ppq;
  if (h.format != 0) {
    r.warnings.push_back("header format " + std::to_string(h.format) + " is not a project");
  }
  const size_t available = bytes.size() - h.data_offset;
  // Bytes past the declared stream are reported but never read.
  if (h.data_length < available) {
    r.warnings.push_back(std::to_string(available - h.data_length) + " byte(s) after the event data ignored");
  }

  EventWalker walker(bytes, h.data_offset, stream_end(h, bytes.size()));
  ProjectBuilder builder(p, r.warnings);
  Event ev;
  while (walker.next(ev)) builder.handle(ev, walker);
  builder.finish(walker);

  // A walk that stopped early is reported first; a walk that completed can still be damaged when
  // the file was shorter than declared, since the range was cut to the bytes present.
  if (walker.end_state() != WalkEnd::complete) {
    r.status = ParseStatus::damaged;
    r.error = "damaged project: " + describe_walk_end(walker);
  } else if (h.data_length > available) {
    r.status = ParseStatus::damaged;
    r.error = "damaged project: the event data should hold " + std::to_string(h.data_length) +
              " bytes but the file ends after " + std::to_string(available);
  } else {
    r.status = ParseStatus::ok;
  }
  // The channel count is compared only on a complete read, where damage cannot explain a mismatch.
  if (r.ok() && p.header_channel_count != static_cast<int>(p.channels.size())) {
    r.warnings.push_back("header announces " + std::to_string(p.header_channel_count) + " channel(s), found " +
                         std::to_string(p.channels.size()));
  }
  return r;
}

ParseResult parse_file(const std::string& path) {
  ParseResult r;
  // The string's bytes are read as UTF-8 rather than in the narrow native encoding.
  const std::filesystem::path fs_path(
      std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fs_path, ec)) {
    r.error = "cannot open " + path + (std::filesystem::exists(fs_path, ec) ? " (not a file)" : " (no such file)");
    return r;
  }
  std::ifstream in(fs_path, std::ios::binary);
  if (!in) {
    r.error = "cannot open " + path;
    return r;
  }
  std::vector<uint8_t> bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 when the position cannot be found.
  if (size < 0) {
    r.error = "cannot read " + path;
    return r;
  }
  bytes.resize(static_cast<size_t>(size));
  // An empty file skips the read and reaches parse_bytes, which reports it as empty.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    r.error = "cannot read " + path;
    return r;
  }
  return parse_bytes(bytes);
}

// Returns the first tempo within MIN_SCAN_TEMPO to MAX_SCAN_TEMPO, rounded to two decimals,
// without building the model; a damaged stream still yields a tempo found before the damage.
std::optional<double> scan_tempo(std::span<const uint8_t> bytes) {
  FileHeader h;
  std::string error;
  if (!read_header(bytes, h, error)) return std::nullopt;
  auto accept = [](double bpm) -> std::optional<double> {
    if (bpm < MIN_SCAN_TEMPO || bpm > MAX_SCAN_TEMPO) return std::nullopt;
    // Example: 128.456 BPM rounds to 128.46.
    return std::round(bpm * 100.0) / 100.0;
  };
  EventWalker walker(bytes, h.data_offset, stream_end(h, bytes.size()));
  TempoEvents tempo;
  bool old_form_checked = false;
  Event ev;
  while (walker.next(ev)) {
    if (!tempo.take(ev)) continue;
    if (ev.id == event_id::TEMPO) {
      if (auto t = accept(double(ev.value()) / 1000.0)) return t;
      // Resetting lets take record a later event 156, which it would otherwise ignore as a repeat.
      tempo.milli_bpm.reset();  // out of range: look further
    } else if (tempo.whole && tempo.fine && !old_form_checked) {
      old_form_checked = true;
      if (auto t = accept(*tempo.old_form())) return t;
    }
  }
  // A coarse tempo with no fine part is checked only after the walk, with fine taken as 0.
  if (tempo.whole && !old_form_checked) return accept(*tempo.old_form());
  return std::nullopt;
}

}  // namespace wrenly::flp
