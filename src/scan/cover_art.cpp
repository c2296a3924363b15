/*
 * Finds a cover image for a project from a single folder listing. find_cover_art checks that the
 * folder exists, lists it (stat only for image names), builds a CoverIndex from the entries and
 * asks it once. A CoverIndex can also be built from a listing already in hand and asked for each
 * project in that folder. find tries names built from the project base, then the fixed cover
 * names, then the folder's first visible image by name.
 */
#include "scan/cover_art.h"

#include "scan/beat_row.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <array>

namespace wrenly::scan {

namespace {

constexpr std::array<std::string_view, 12> kCoverNames = {"cover.png",   "cover.jpg",   "cover.jpeg",  "cover.webp",
                                                          "artwork.png", "artwork.jpg", "artwork.jpeg", "artwork.webp",
                                                          "folder.png",  "folder.jpg",  "folder.jpeg", "folder.webp"};
constexpr std::array<std::string_view, 8> kCoverSuffixes = {".png",       ".jpg",       ".jpeg",       ".webp",
                                                            "-cover.png", "-cover.jpg", "-cover.jpeg", "-cover.webp"};

// Lookup key of a name. It is lower-cased when util::kPathsFoldCase is set, so "Cover.PNG" in the
// listing answers a lookup of "cover.png"; otherwise names must match exactly.
std::string file_key(std::string_view name) { return util::kPathsFoldCase ? util::to_lower(name) : std::string(name); }

}  // namespace

CoverIndex::CoverIndex(const std::vector<platform::DirEntry>& entries) {
  for (const auto& e : entries) {
    if (e.is_dir || !is_image_file_name(e.name)) continue;
    if (e.is_link && !e.has_stat) continue;  // dangling link
    images_.insert(file_key(e.name));
    // Uses the listed name rather than the key, so the fallback path keeps the listing's spelling.
    // Names starting with '.' are never chosen, and the byte-wise smallest remaining name wins.
    if (!e.name.empty() && e.name[0] != '.' && (first_image_.empty() || e.name < first_image_)) first_image_ = e.name;
  }
}

std::string CoverIndex::find(const std::string& folder, std::string_view project_base) const {
  if (images_.empty()) return "";
  std::string base = util::trim(project_base);
  std::unordered_set<std::string> tried;
  auto try_name = [&](const std::string& name) {
    // tried always lower-cases, so each name is looked up once. For example, a base of "cover"
    // tries "cover.png" among the suffixes, and the later "cover.png" from kCoverNames is skipped.
    if (!tried.insert(util::to_lower(name)).second) return false;
    return images_.count(file_key(name)) > 0;
  };
  if (!base.empty())
    for (std::string_view suffix : kCoverSuffixes) {
      std::string name = base + std::string(suffix);
      // Returns the name as built here, which may differ in case from the listed file when keys
      // are case-folded.
      if (try_name(name)) return platform::join_path(folder, name);
    }
  for (std::string_view n : kCoverNames) {
    std::string name(n);
    if (try_name(name)) return platform::join_path(folder, name);
  }
  return first_image_.empty() ? std::string() : platform::join_path(folder, first_image_);
}

std::string find_cover_art(const std::string& folder_path, std::string_view project_base) {
  // An empty or missing folder gives "" without listing it.
  if (folder_path.empty() || !util::dir_exists(folder_path)) return "";
  platform::ListOptions opts;
  opts.want_stat = [](std::string_view name) { return is_image_file_name(name); };
  platform::DirListing listing = platform::list_directory(folder_path, opts);
  if (!listing.ok) {
    // A listing that reports not_found returns "" silently; any other failure is logged as a
    // warning first.
    if (!listing.not_found)
      util::log_runtime("_find_cover_art: scanning '" + folder_path + "' failed: " + listing.error, "warning");
    return "";
  }
  return CoverIndex(listing.entries).find(folder_path, project_base);
}

}  // namespace wrenly::scan
