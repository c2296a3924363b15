// The records of the Crumbs index: one project row per project file, one crumb record per
// reusable piece (a channel's notes in a pattern, a whole pattern, a sample of the rack).
// Each record lists its fields once, in column order, through visit_fields().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace wrenly::crumbs {

inline constexpr std::array<std::string_view, 9> CATEGORIES = {
    "fx", "808", "hat", "kick", "perc", "chord", "snare", "melody", "unknown"};
inline constexpr int PARSER_REVISION = 1;

bool is_category(std::string_view text);

using OptText = std::optional<std::string>;
using OptInt = std::optional<int64_t>;
using OptReal = std::optional<double>;

struct ProjectRow {
  std::string project_key;
  std::string path;
  int64_t mtime = 0;
  int64_t size = 0;
  int64_t parsed_ok = 0;
  OptText parse_error;
  OptText flp_version;
  OptInt ppq;
  OptReal tempo;
  int64_t scanned_at = 0;
  int64_t parser_revision = PARSER_REVISION;
};

// Column order of the project table.
template <class Row, class F>
void visit_fields(Row& r, F&& f)
  requires std::is_same_v<std::remove_const_t<Row>, ProjectRow>
{
  f("project_key", r.project_key);
  f("path", r.path);
  f("mtime", r.mtime);
  f("size", r.size);
  f("parsed_ok", r.parsed_ok);
  f("parse_error", r.parse_error);
  f("flp_version", r.flp_version);
  f("ppq", r.ppq);
  f("tempo", r.tempo);
  f("scanned_at", r.scanned_at);
  f("parser_revision", r.parser_revision);
}

struct CrumbRecord {
  std::string project_key;
  std::string kind;  // "midi" or "sample"
  OptText scope;     // "channel" or "pattern" for midi
  OptInt pattern_iid;
  OptInt rack_channel;
  std::string name = "Unnamed";
  OptText channel;
  OptText preview_path;
  OptInt note_count;
  OptReal bars;
  OptInt pitch_min;
  OptInt pitch_max;
  OptInt polyphony;
  OptText key_guess;
  OptText source_path;
  OptText resolved_path;
  int64_t exists_on_disk = 0;
  std::string source_root = "Unknown";
  std::string category = "unknown";
  std::string category_src = "unknown";
  OptText fingerprint;
  int64_t hidden = 0;
};

// Column order of the crumb table from project_key to hidden (id and user_category excluded).
template <class Row, class F>
void visit_fields(Row& r, F&& f)
  requires std::is_same_v<std::remove_const_t<Row>, CrumbRecord>
{
  f("project_key", r.project_key);
  f("kind", r.kind);
  f("scope", r.scope);
  f("pattern_iid", r.pattern_iid);
  f("rack_channel", r.rack_channel);
  f("name", r.name);
  f("channel", r.channel);
  f("preview_path", r.preview_path);
  f("note_count", r.note_count);
  f("bars", r.bars);
  f("pitch_min", r.pitch_min);
  f("pitch_max", r.pitch_max);
  f("polyphony", r.polyphony);
  f("key_guess", r.key_guess);
  f("source_path", r.source_path);
  f("resolved_path", r.resolved_path);
  f("exists_on_disk", r.exists_on_disk);
  f("source_root", r.source_root);
  f("category", r.category);
  f("category_src", r.category_src);
  f("fingerprint", r.fingerprint);
  f("hidden", r.hidden);
}

// One readable note of a pattern.
struct NoteRow {
  int64_t rack_channel = 0;
  int midi = 60;
  int64_t position = 0;
  int64_t length = 0;
  int64_t velocity = 100;
};

}  // namespace wrenly::crumbs
