// Audio-only rows kept from one pass to the next.
//
// The rows are those of collect_audio_only_beats (groups.h): every file of the audio index that no
// project row claims (by its record, its resolved path, its folder or the row's latest export),
// Rendrel staging copies left out, one row per resolved path. Here the files of one audio index are
// keyed once, what each project row claims is remembered by its path, and a pass looks again only
// at rows whose claims changed; audio-only rows are made once per file. The result is exactly
// collect_audio_only_beats' for the same rows, index and folders. One pass at a time (the caller
// locks).
#pragma once

#include "scan/audio_index.h"
#include "scan/beat_row.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wrenly::scan {

class AudioOnlyRows {
 public:
  AudioOnlyRows();
  ~AudioOnlyRows();
  AudioOnlyRows(const AudioOnlyRows&) = delete;
  AudioOnlyRows& operator=(const AudioOnlyRows&) = delete;

  // The audio-only rows, in index order, for these project rows (audio-only rows among them are
  // left out). folder_key answers the claim key of a project folder, whose every file is claimed.
  // The rows are kept until a later pass drops them: later steps may change them in place, but
  // never in what they claim.
  BeatRows collect(const std::vector<BeatRowPtr>& projects, const AudioItemsPtr& items,
                   const std::function<std::string(const std::string& folder)>& folder_key);
  // Rows whose claims were looked at again in the last pass.
  size_t rows_changed() const { return rows_changed_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  size_t rows_changed_ = 0;
};

}  // namespace wrenly::scan
