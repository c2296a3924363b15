// Finishing steps over the scan's rows: export health, audio-only rows for orphan renders,
// duplicate groups and version families.
#pragma once

#include "scan/audio_index.h"
#include "scan/beat_row.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wrenly::scan {

// A project saved within this many seconds after its render still counts as rendered.
inline constexpr double RENDER_OUTDATED_TOLERANCE_SEC = 5.0;

// Words that do not identify a song on their own.
inline constexpr std::array<std::string_view, 16> GENERIC_STEM_WORDS = {
    "new",   "beat",  "flip",  "idea",  "loop",  "song",   "tune",    "type",
    "beats", "draft", "ideas", "thing", "track", "sketch", "project", "untitled"};

// Version kinds.
inline constexpr std::array<std::string_view, 8> VERSION_KINDS = {"Vocal", "Instrumental", "Mix",     "Master",
                                                                  "Alt",   "Final",        "Version", "Main"};

struct ExportHealth {
  std::string state = std::string(EXPORT_MISSING);  // missing, outdated or up_to_date
  double latest_modified = 0;
  std::string latest_path;
};
// From the project's modification time and the row's exports (at most the primary render).
ExportHealth compute_export_health(double project_mtime, const std::vector<ExportEntry>& exports);

// Duplicate key of a name: its core name when that has two or more words, or one word of at least
// four characters that is not generic; otherwise the loose name (or the core name when the loose
// name is empty too).
std::string normalized_duplicate_key(std::string_view name);
// The same from the name's core and loose forms.
std::string duplicate_key_of(std::string_view core, std::string_view loose);

// "Vocal", "Instrumental", "Mix", "Master", "Alt", "Final", "Version" or "Main".
std::string_view classify_version_kind(std::string_view name);
// The same from the lower-cased name and its loose tokens.
std::string_view classify_version_kind_of(std::string_view lower_name, const std::vector<std::string>& loose_tokens);

// Key -> indexes (into rows) of the members of each group with more than one member.
using RowGroups = std::map<std::string, std::vector<size_t>>;

// Sets every row's duplicate fields (a shared row is copied only when a field changes). Rows whose duplicate_key is already set are taken as they are
// when keys_ready (the scan fills the keys while it builds the rows); otherwise keys are computed
// from the names. Members are ranked newest first by (modified, flp_path); full ties keep their order.
RowGroups annotate_duplicate_groups(RowList& rows, bool keys_ready = false);
// Sets every row's version fields (run after the duplicate groups: the family key is the duplicate
// key, or the loose name when that is empty). When kinds_ready the rows' version_kind is taken as it
// is. Members are ranked by (render time or else project time, project time, flp_path) descending.
RowGroups annotate_version_groups(RowList& rows, bool kinds_ready = false);

// Claimed-path key: "\" turned into "/", lower-cased.
std::string claim_key(std::string_view path);

// Rows for the files of the audio index that no row claims (as primary, other audio, claimed file or
// latest export). extra_claimed holds more claim keys (for instance files beside projects that a row left
// out of its list), claimed_dirs claim keys of folders whose every file is claimed. Files carrying
// the Rendrel staging marker never become rows. Bad records are skipped.
BeatRows collect_audio_only_beats(const std::vector<const BeatRow*>& beats, const AudioItems& audio_index,
                                  const std::unordered_set<std::string>* extra_claimed = nullptr,
                                  const std::unordered_set<std::string>* claimed_dirs = nullptr);

// The audio-only row of one audio file.
BeatRow make_audio_only_row(const AudioMeta& audio);

// True for a name carrying the Rendrel staging marker "[rd-master-xxxxxxxx]" or
// "[rd-render-xxxxxxxx]" (8 hexadecimal digits, any case, anywhere in the name).
bool is_rd_staging_artifact(std::string_view name);

}  // namespace wrenly::scan
