// Which project a render belongs to when several projects accept the same file.
//
// Each project's renders are matched on their own (match.h); a file can then be accepted by more
// than one project: "Lagoon" and "Lagoon v3" both accept "Lagoon v3.wav", "Afterglow" and
// "Afterglow copy" both accept "Afterglow.mp3". The file belongs to the project it fits best: one
// whose normalised title the file has; then the one whose name the file's name carries most fully
// ("Night Shift FINAL" over "Night Shift" for "Night Shift FINAL (Master)"); then the higher score
// (the scorer alone can rate "Harbor v2" above "Harbor" for "Harbor (Master)"). Every other project
// keeps the file among its other audio, not matched, labelled "different version render". Projects
// that fit equally well (true duplicates in different folders, same score) all keep it. Files the user linked
// and Rendrel outputs are never taken away.
#pragma once

#include "scan/beat_row.h"
#include "scan/tokens.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wrenly::scan {

// The order of a row's audio: linked first, then matched, higher score, file name (lower-cased).
bool audio_entry_before(const ExportEntry& a, const ExportEntry& b);

// Sets the fields that follow from a row's primary render (exports): has_export, export_count,
// export_state, latest_export_modified, latest_export_path and render_possible.
void apply_primary_render_fields(BeatRow& row);

// How a name fits another: its normalised title and its distinct loose tokens (sorted ids).
struct NameFit {
  std::string title;
  std::vector<TokenId> loose;
};

// Names already cut into their fit, kept from one scan to the next (the same projects and files
// come back every pass). One scan uses it at a time.
inline constexpr size_t OWNERSHIP_NAMES_LIMIT = 200000;
class OwnershipNames {
 public:
  // The fit of a name; references stay valid until the next start_pass().
  const NameFit& fit(std::string_view name);
  // Before a pass: forgets every name once there are too many.
  void start_pass();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, NameFit, Hash, std::equal_to<>> fits_;
};

// Render ownership kept from one pass to the next, so that a pass judges again only the contests
// its changes touch. A pass hands in its project rows as matching built them; a row of an earlier
// list that this object settled (the published row, or one equal to the row it was settled from)
// stands for the row it was settled from. Only files claimed by new, changed or removed rows are
// judged again, only rows whose losses changed give their files up again, and a row that changed
// in nothing comes back as it was published. The outcome is always that of settling the whole
// list from nothing. One pass at a time (the caller locks).
class RenderOwnership {
 public:
  RenderOwnership();
  ~RenderOwnership();
  RenderOwnership(const RenderOwnership&) = delete;
  RenderOwnership& operator=(const RenderOwnership&) = delete;

  // Takes accepted renders away from every project but the one each fits best, moving the next
  // accepted file of a row up as its primary render. Answers the pass number for published().
  uint64_t settle(RowList& rows);
  // The list as it was published after pass `pass` (with its group fields): its rows stand for
  // theirs in the next pass. Ignored when another pass ran meanwhile.
  void published(const BeatRows& rows, uint64_t pass);
  // What the last pass did.
  struct PassCounts {
    size_t rows_changed = 0;   // new or changed since the pass before
    size_t files_judged = 0;   // contests judged again
    size_t rows_settled = 0;   // rows that gave their files up again
    size_t rows_losing = 0;    // rows that give up at least one file
  };
  PassCounts last_pass() const { return counts_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  PassCounts counts_;
};

// Settles a list from nothing (a RenderOwnership used once). Answers the number of rows that give
// up at least one file.
size_t settle_render_ownership(RowList& rows);

}  // namespace wrenly::scan
