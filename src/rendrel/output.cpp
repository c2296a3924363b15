/*
 * Finds, waits for and judges a finished render. rendrel_find_output_file polls the expected file
 * names, then scores the files in the output, project and export folders until a deadline.
 * rendrel_wait_file_unlocked polls the file's size and time until they hold still, then tries a
 * write-mode open. verify_render_output checks size and WAV duration. For Playlist renders it also
 * compares the duration with the beat's earlier renders, taken from the library's linked audio and
 * from same-stem files. All waiting goes through the clock and timings from rendrel_context, so
 * each poll and sleep follows that clock.
 */
#include "rendrel/output.h"

#include "library/library.h"
#include "rendrel/host.h"
#include "rendrel/wav.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace wrenly::rendrel {

std::string rendrel_realpath(const std::string& path) {
  std::string trimmed = util::trim(path);
  try {
    return util::path_key(trimmed);
  } catch (const std::exception&) {
    return util::lexical_key(util::abspath(trimmed));
  }
}

namespace {

std::string without_extension(const std::string& path) {
  // Cuts off whatever util::extension reports, e.g. "out/song.wav" becomes "out/song".
  return path.substr(0, path.size() - util::extension(path).size());
}

bool readable(const std::string& path) {
  // A file that exists but cannot be opened for reading right now does not count as readable.
  std::FILE* f = util::open_file(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The rule a render file must meet, and its score.
struct Search {
  std::string ext;             // ".wav"
  std::string output_stem;     // lower-cased
  std::string project_stem;    // lower-cased
  double not_before = 0;       // start time minus 5 seconds

  // 0 when the file is not a candidate.
  int score(const std::string& path, const util::FileStat& st) const {
    std::string name = util::to_lower(util::base_name(path));
    // Rejects anything that is not a non-empty regular file with the wanted extension (any case),
    // or whose mtime is older than not_before.
    if (!st.is_file || st.size == 0 || !util::ends_with_icase(name, ext) || st.mtime < not_before) return 0;
    // rfind(stem, 0) == 0 is a prefix test: the name must start with the output stem or the
    // project stem.
    bool out_first = name.rfind(output_stem, 0) == 0, project_first = name.rfind(project_stem, 0) == 0;
    if (!(out_first || project_first) || !readable(path)) return 0;
    // Example: "beat.wav" with both stems "beat" scores 60 + 45 + 35, plus 18 + 18 because each
    // stem also occurs in the name, giving 176 before the age bonus.
    int s = 60 + (out_first ? 45 : 0) + (project_first ? 35 : 0);
    if (name.find(project_stem) != std::string::npos) s += 18;
    if (name.find(output_stem) != std::string::npos) s += 18;
    // The age bonus is one point per 3 seconds past not_before, capped at 20. A file written 30 s
    // after the start is 35 s past not_before, so floor(11.67) = 11, and the example above totals
    // 187.
    return s + static_cast<int>(std::min(20.0, std::floor((st.mtime - not_before) / 3.0)));
  }
};

struct Candidate {
  int score = 0;
  double mtime = 0;
  std::string path;
  // Orders by higher score, then newer mtime, then larger path. This is a total order, so the
  // winner does not depend on the order the directory is listed in.
  bool better_than(const Candidate& o) const {
    if (score != o.score) return score > o.score;
    if (mtime != o.mtime) return mtime > o.mtime;
    return path > o.path;
  }
};

// The folders searched in the broad mode, without repeats.
std::vector<std::string> search_folders(const std::string& project_path, const std::string& out_path) {
  std::vector<std::string> folders = {util::dir_name(out_path), util::dir_name(project_path)};
  for (const std::string& f : settings::values()->export_folders) folders.push_back(f);
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& f : folders)
    if (!f.empty() && seen.insert(util::lexical_key(util::abspath(f))).second) unique.push_back(f);
  return unique;
}

std::optional<Candidate> best_in_folders(const Search& search, const std::vector<std::string>& folders) {
  std::optional<Candidate> best;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(util::to_path(folder), ec), end;
    // A folder that cannot be opened or listed sets ec and is simply left, with no error; the
    // other folders are still searched.
    for (; !ec && it != end; it.increment(ec)) {
      std::string path = util::from_path(it->path());
      if (!util::ends_with_icase(path, search.ext)) continue;
      util::FileStat st = util::stat_path(path);
      Candidate c{search.score(path, st), st.mtime, path};
      if (c.score > 0 && (!best || c.better_than(*best))) best = c;
    }
  }
  return best;
}

}  // namespace

std::string rendrel_find_output_file(const std::string& project_path, const std::string& out_path,
                                     const std::string& fmt, double started_at, double timeout, bool broad_search) {
  std::string format = util::to_lower_ascii(fmt);
  // Lower-cases the format and strips leading dots, so ".WAV" becomes "wav" and the extension
  // searched for is ".wav".
  format.erase(0, format.find_first_not_of('.'));
  Search search{"." + format, util::to_lower(util::stem(out_path)), util::to_lower(util::stem(project_path)),
                started_at - 5.0};
  // The exact names tried first: out_path as given, out_path with the format's extension, and the
  // project's own folder plus project stem plus extension.
  std::vector<std::string> expected = {
      out_path, without_extension(out_path) + search.ext,
      util::normpath(util::path_join(util::dir_name(project_path), util::stem(project_path) + search.ext))};
  std::vector<std::string> folders;
  // In narrow mode folders stays empty, so best_in_folders never finds anything and only the
  // expected names can match.
  if (broad_search) folders = search_folders(project_path, out_path);
  auto ctx = rendrel_context();
  const RendrelTimings& t = *ctx->timings;
  double deadline = ctx->clock->monotonic() + std::max(timeout, t.min_wait);
  // Each round tests the expected names first, so an exact name beats any better-scored file in
  // the folders. The deadline is checked only after a full round, so at least one search always
  // happens even with a zero timeout.
  while (true) {
    for (const std::string& path : expected)
      if (search.score(path, util::stat_path(path)) > 0) return path;
    if (auto best = best_in_folders(search, folders)) return best->path;
    if (ctx->clock->monotonic() >= deadline) return "";
    ctx->clock->sleep_for(t.output_search_poll);
  }
}

bool rendrel_wait_file_unlocked(const std::string& path, double timeout, int stable_checks) {
  auto ctx = rendrel_context();
  const RendrelTimings& t = *ctx->timings;
  double deadline = ctx->clock->monotonic() + std::max(timeout, t.min_wait);
  // Each reading that repeats the previous size and mtime adds one to stable. With stable_checks
  // 3, four equal readings are needed: the first only records the pair and the next three count.
  int needed = std::max(stable_checks, 1), stable = 0;
  std::optional<std::pair<uint64_t, double>> previous;
  while (ctx->clock->monotonic() < deadline) {
    util::FileStat st = util::stat_path(path);
    // A vanished file resets both the count and the remembered pair.
    if (!st.is_file) {
      stable = 0;
      previous.reset();
    } else if (previous && previous->first == st.size && previous->second == st.mtime && st.size > 0) {
      ++stable;
    } else {
      stable = 0;
      previous = std::make_pair(st.size, st.mtime);
    }
    // Once stable, the write-mode open is retried on every later poll; stable is not reset when
    // the open fails.
    if (stable >= needed) {
      // Opened for reading and writing without changing it: fails while FL Studio still holds it.
      if (std::FILE* f = util::open_file(path, "r+b")) {
        std::fclose(f);
        return true;
      }
    }
    ctx->clock->sleep_for(t.unlock_poll);
  }
  return false;
}

double probe_audio_duration(const std::string& path) {
  // Only names ending in ".wav" are probed; any other file answers 0, which callers treat as an
  // unknown duration.
  if (!util::ends_with_icase(path, ".wav")) return 0;
  return wav_pcm_declared_seconds(path);
}

namespace {

// Compared against the lower-cased extension, so ".MP3" matches too.
const char* const AUDIO_EXTENSIONS[] = {".m4a", ".mp3", ".ogg", ".wav", ".aiff", ".flac"};

std::vector<std::string> linked_audio_of(const std::string& beat_id) {
  // A library that fails to load, or a beat that is missing from it, both give an empty list.
  try {
    auto doc = library::load_data_readonly();
    if (const library::BeatMeta* meta = doc->beats.find(beat_id)) return meta->linked_audio;
  } catch (const std::exception&) {
  }
  return {};
}

// Audio files whose name holds the project's stem, in its folder and the export folders.
std::vector<std::string> same_stem_audio(const std::string& project_path) {
  std::vector<std::string> out;
  std::string stem = util::to_lower(util::stem(project_path));
  std::vector<std::string> folders = {util::dir_name(project_path)};
  for (const std::string& f : settings::values()->export_folders) folders.push_back(f);
  std::set<std::string> seen;
  try {
    for (const std::string& folder : folders) {
      if (!seen.insert(util::lexical_key(util::abspath(folder))).second) continue;
      std::error_code ec;
      std::filesystem::directory_iterator it(util::to_path(folder), ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::string path = util::from_path(it->path());
        std::string name = util::to_lower(util::base_name(path));
        std::string ext = util::to_lower(util::extension(name));
        bool audio = std::find(std::begin(AUDIO_EXTENSIONS), std::end(AUDIO_EXTENSIONS), ext) != std::end(AUDIO_EXTENSIONS);
        // The stem may appear anywhere in the name without its extension, ignoring case: stem
        // "beat" matches "Old Beat v2.mp3". An exception in any folder ends the whole search but
        // keeps what was already found.
        if (audio && name.substr(0, name.size() - ext.size()).find(stem) != std::string::npos) out.push_back(path);
      }
    }
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace

std::vector<double> rendrel_previous_render_durations(const std::string& beat_id, const std::string& project_path,
                                                      const std::string& exclude_path) {
  std::vector<std::string> files = linked_audio_of(beat_id);
  if (!project_path.empty()) {
    auto more = same_stem_audio(project_path);
    files.insert(files.end(), more.begin(), more.end());
  }
  std::set<std::string> seen;
  // The excluded path is seeded into seen first, so the render being checked is never compared
  // with itself. The same set also drops repeats between linked and same-stem files.
  if (!exclude_path.empty()) seen.insert(rendrel_realpath(exclude_path));
  std::vector<double> durations;
  for (const std::string& f : files) {
    if (!util::file_exists(f) || !seen.insert(rendrel_realpath(f)).second) continue;
    // Only WAV files give a positive duration, so earlier renders in other formats are silently
    // left out.
    double d = probe_audio_duration(f);
    if (d > 0) durations.push_back(d);
  }
  // Sorting through reverse iterators gives descending order, so the longest duration is first and
  // the cut below keeps the longest ones.
  std::sort(durations.rbegin(), durations.rend());
  if (durations.size() > RENDER_PREVIOUS_LIMIT) durations.resize(RENDER_PREVIOUS_LIMIT);
  return durations;
}

Json RenderVerification::to_json() const {
  Json j{{"ok", ok},
         {"path", path},
         {"size", size},
         {"duration", duration},
         {"warnings", warnings},
         {"playlist_ok", playlist_ok},
         {"playlist_confidence", playlist_confidence}};
  // The key is present only when an earlier render was found.
  if (previous_render_duration) j["previous_render_duration"] = *previous_render_duration;
  return j;
}

namespace {

std::string one_decimal(double v) {
  char buf[32];
  // Rounds to one decimal for the messages, e.g. 12.34 becomes "12.3".
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The checks that tell a Playlist render from a pattern render.
void check_playlist(RenderVerification& v, const std::string& project_path, const std::string& beat_id) {
  // A zero duration means unknown: every duration check below is skipped, and the confidence stays
  // "no_duration" unless a later branch sets something else.
  bool known = v.duration > 0;
  v.playlist_confidence = known ? "duration_checked" : "no_duration";
  std::vector<double> earlier = rendrel_previous_render_durations(beat_id, project_path, v.path);
  bool compared_refusal = false;
  if (!earlier.empty()) {
    double longest = earlier.front();
    v.previous_render_duration = longest;
    // Compared only against an earlier render of at least 12 s. Example: with a longest of 30 s
    // the limit is max(4, 0.45 × 30) = 13.5 s, so a 10 s render is refused. With a longest of 8 s,
    // no comparison is made.
    if (known && longest >= RENDER_COMPARE_MIN_PREVIOUS &&
        v.duration < std::max(RENDER_COMPARE_FLOOR_SECONDS, RENDER_COMPARE_RATIO * longest)) {
      compared_refusal = true;
      v.playlist_ok = false;
      v.playlist_confidence = "failed_previous_duration_comparison";
      v.warnings.push_back("Render is much shorter than the previous known render (" + one_decimal(v.duration) + "s vs " +
                           one_decimal(longest) +
                           "s). This looks like a Pattern render, so Wrenly refused to accept it as Rendrel output.");
    }
  }
  // The under-2-second refusal overrides the confidence set by the comparison. The under-8-second
  // warning is skipped when the comparison has already refused the render, so the comparison's
  // confidence remains.
  if (known && v.duration < RENDER_PATTERN_REFUSE_SECONDS) {
    v.playlist_ok = false;
    v.playlist_confidence = "failed_too_short";
    v.warnings.push_back(
        "Render is under 2 seconds. This looks like a Pattern-only or empty render, so Wrenly refused to accept it as "
        "Playlist Rendrel output.");
  } else if (known && v.duration < RENDER_SHORT_WARN_SECONDS && !compared_refusal) {
    v.playlist_confidence = "short_playlist_warning";
    v.warnings.push_back(
        "Render is under 8 seconds. Wrenly accepted it, but flagged it as suspiciously short for a Playlist render.");
  }
}

}  // namespace

RenderVerification verify_render_output(const std::string& path, const std::string& project_path,
                                        bool playlist_required, const std::string& beat_id) {
  RenderVerification v;
  v.path = path;
  // Each early return leaves ok false with a single warning.
  if (!util::file_exists(path)) {
    v.warnings.push_back("Output file was not found on disk.");
    return v;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(util::to_path(path), ec);
  if (ec) {
    v.warnings.push_back("Could not read output file details: " + ec.message());
    return v;
  }
  v.size = static_cast<int64_t>(size);
  // A small file gets a warning here and also fails ok below, since both use the same byte limit.
  if (v.size < RENDER_MIN_BYTES) v.warnings.push_back("Output file is very small, so the render may be silent or incomplete.");
  v.duration = probe_audio_duration(path);
  if (util::ends_with_icase(path, ".wav") && v.duration > 0 && v.duration < RENDER_WAV_WARN_SECONDS)
    v.warnings.push_back("WAV duration is under 2 seconds. Verify the render range in FL Studio.");
  if (playlist_required) check_playlist(v, project_path, beat_id);
  // playlist_ok keeps its default true when no playlist check ran, so ok then depends only on the
  // size.
  v.ok = v.size >= RENDER_MIN_BYTES && v.playlist_ok;
  return v;
}

}  // namespace wrenly::rendrel
