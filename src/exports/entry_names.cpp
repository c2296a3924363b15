/*
 * Hands out archive entry names that never repeat within one EntryNames, ignoring letter case.
 * Each candidate is lowercased into taken_. On a clash, a counter starting at 2 is added to the
 * name until a free one is found.
 */
#include "exports/entry_names.h"

#include "util/fs.h"
#include "util/text.h"
#include "util/zip_writer.h"

namespace wrenly::exports {

namespace {
std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}
}  // namespace

// insert answers false in .second when the lowercased name is already present, so "Take.wav" and
// "take.WAV" count as the same name.
bool EntryNames::claim(const std::string& full) { return taken_.insert(util::to_lower(full)).second; }

std::string EntryNames::file(const std::string& folder, const std::string& name) {
  std::string full = joined(folder, name);
  if (claim(full)) return full;
  size_t dot = name.rfind('.');
  // A leading dot or no dot at all means no extension, so ".env" becomes ".env (2)" rather than "
  // (2).env".
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot);
  const std::string ext = name.substr(dot);
  for (int n = 2;; ++n) {
    full = joined(folder, stem + " (" + std::to_string(n) + ")" + ext);
    if (claim(full)) return full;
  }
}

std::string EntryNames::numbered(const std::string& folder, const std::string& stem, const std::string& ext) {
  std::string full = joined(folder, stem + ext);
  if (claim(full)) return full;
  for (int n = 2;; ++n) {
    full = joined(folder, stem + "-" + std::to_string(n) + ext);
    if (claim(full)) return full;
  }
}

std::string stored_file_name(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  std::string name = util::base_name(p);
  if (name.empty()) name = "item";
  return util::guard_reserved_device_name(name);
}

}  // namespace wrenly::exports
