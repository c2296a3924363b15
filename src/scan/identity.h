// Project identity: a stable project_uid per project, and the trail (paths seen, file fingerprints,
// display names) that lets a project that moved or was reached another way find its metadata again.
//
// The scan works on a private copy of the library document; ensure_project_identity() changes only
// that copy. Afterwards the scan takes library::update_lock(), loads the document afresh, merges
// the identity fields into it (merge_scan_identity_into) and saves it only when something changed,
// so edits the user saved while the scan ran survive.
#pragma once

#include "library/library.h"
#include "util/fs.h"

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wrenly::scan {

// The four identity fields of a beat record, in this order.
inline constexpr const char* IDENTITY_ONLY_FIELDS[] = {"project_uid", "path_aliases", "stable_fingerprints",
                                                       "name_history"};

// Normalised project path: resolved to its real absolute location (links followed), case-normalised
// as the platform does (Windows: lower case, "\" separators), then every "\" turned into "/".
// An empty path normalises like the current folder. Used as the key of rows and folders.
std::string norm_project_path(std::string_view path);
// The same for a path that is already resolved and absolute (no disk access).
std::string norm_resolved_path(std::string_view resolved);

// "{ext}|{stem}|{size}|{mtime}": lower-cased extension with its dot, the loose normalised name of
// `name` (or of the file name without extension when name is empty), the size in bytes and the
// modification time in whole seconds (both 0 when the file cannot be stat-ed). st saves the stat.
std::string project_stable_fingerprint(const std::string& project_path, std::string_view name = "",
                                       const util::FileStat* st = nullptr);
// The same from parts the caller already has (loose_stem: the loose normalised name).
std::string stable_fingerprint_of(std::string_view lower_ext, std::string_view loose_stem, uint64_t size, double mtime);

// A new project uid: "prj_" and 16 lower-case hexadecimal digits.
std::string new_project_uid();

class PathKeys;

struct IdentityLookup {
  std::unordered_map<std::string, std::string> aliases;       // normalised alias path -> beat id
  std::unordered_map<std::string, std::string> fingerprints;  // trimmed fingerprint -> beat id
  bool ready = false;  // built; a scan builds it only once a project needs it (resolving every alias costs)
  PathKeys* keys = nullptr;  // keys the aliases when given (the scan's, which knows its walk)
  // Wanted but not built yet: the document as it stood when the lookup was first wanted (records are
  // shared, so this copy is cheap), and the entries set since, in order. Building it then gives what
  // building it at once would have: a pass where no new project comes never builds it.
  std::shared_ptr<const library::Document> wanted_from;
  std::vector<std::tuple<bool, std::string, std::string>> set_since;  // alias?, key, beat id
};
// Built once per scan over the document's beats in stored order; the first beat listing a key wins.
// Aliases are keyed by keys when given, else each resolved on the disk.
IdentityLookup build_project_identity_lookup(const library::Document& data, PathKeys* keys = nullptr);
// Builds the lookup unless it is built already: from the document it was first wanted at (then the
// entries set since), else from data.
void make_ready(IdentityLookup& lookup, const library::Document& data);
// The lookup as data stands now will be wanted: remembered, and built only once it is needed.
void want_ready(IdentityLookup& lookup, const library::Document& data);

struct IdentityResult {
  std::string project_uid;  // empty only when none could be assigned
  bool changed = false;     // data was changed
};

// Gives the project under beat_id a record with a uid, its path among the aliases, its fingerprint
// and its display name in the name history. A beat id without a record first looks for the record of
// the same project under another id (by normalised path, then by fingerprint) and starts as a copy
// of it (rating, tags, uid travel; the old record stays). Changes data and the lookup (built when
// none is handed in).
IdentityResult ensure_project_identity(library::Document& data, const std::string& beat_id,
                                       const std::string& project_path, std::string_view name = "",
                                       const util::FileStat* st = nullptr, IdentityLookup* lookup = nullptr);

// What the scan already knows about one project (saves resolving and stat-ing it again).
struct ProjectIdentityKeys {
  std::string norm_path;    // norm_project_path of the project
  std::string fingerprint;  // project_stable_fingerprint of the project
};
IdentityResult ensure_project_identity_with(library::Document& data, const std::string& beat_id,
                                            const std::string& project_path, const ProjectIdentityKeys& keys,
                                            IdentityLookup& lookup);

// Writes the identity fields of the scan's copy into fresh data (loaded under the update lock).
// A record the fresh data lacks is copied whole; otherwise only the four identity fields are
// written, and a non-blank project_uid of the fresh record is kept; every other field of the fresh
// record stays. True when fresh changed.
//
// With `base` (the document the scan started from) the merge is three-way: records and fields the
// scan did not change are left alone, a record deleted while the scan ran is not brought back, and
// when both sides changed a list, the fresh entries are kept and the scan's new ones appended.
bool merge_scan_identity_into(library::Document& fresh, const library::Document& scan_data,
                              const library::Document* base = nullptr);

}  // namespace wrenly::scan
