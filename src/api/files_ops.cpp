/*
 * Serves the POST routes that change beat files on disk: renaming a project and its first render,
 * copying a project under a new name, moving a project (and, if asked, its first render) into
 * another folder under a beats root, and hand-linking an audio file to a beat. Each route checks
 * the JSON body, finds the beat's row in the scanned rows, changes the disk with operations that
 * never overwrite, then under library::update_lock loads the document, carries the record to the
 * new id, extends its path aliases, rewrites stored references to moved files and saves. If saving
 * throws, the moves are undone in reverse order (or the copy removed) and the exception is
 * rethrown. After a change, after_file_change drops the beats cache and starts a background
 * project scan so the list sees the new paths.
 */
#include "api/files_ops.h"

#include "api/media.h"
#include "library/library.h"
#include "platform/fs_ops.h"
#include "scan/audio_index.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace wrenly::api {

using util::Json;

namespace {

#ifdef _WIN32
// Used when joining paths; Windows also accepts '/', so is_sep recognises both there.
constexpr char kNativeSep = '\\';
bool is_sep(char c) { return c == '/' || c == '\\'; }
#else
constexpr char kNativeSep = '/';
bool is_sep(char c) { return c == '/'; }
#endif

// The white space Python's str.isspace() knows.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters no file name may hold on Windows, and control characters (a NUL byte would cut the
// name short on its way to the system; the others are refused by Windows and trouble elsewhere).
bool is_forbidden(char32_t c) {
  switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return true;
    default:
      // Control characters that are also white space (tab, newline, 0x1C to 0x1F) are not
      // forbidden here, but safe_rename_stem still turns them into a space; 0x01 or DEL (0x7F)
      // count as forbidden.
      return (c < 0x20 && !is_space(c)) || c == 0x7F;
  }
}

// Only ASCII spaces and dots are trimmed, at both ends: " .beat. " gives "beat", while inner dots
// and spaces stay.
std::u32string strip_space_dot(const std::u32string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == U' ' || s[b] == U'.')) ++b;
  while (e > b && (s[e - 1] == U' ' || s[e - 1] == U'.')) --e;
  return s.substr(b, e - b);
}

// Gives "" when the body is not an object or lacks the key; any other value is turned into text,
// so a number 7 becomes "7".
std::string member_text(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  if (it == body.end()) return {};
  return util::text_form(*it);
}

// symlink_status looks at the link itself, so a dangling link counts as existing; empty or
// NUL-holding paths and status errors give false.
bool lexists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(util::to_path(path), ec));
}

// The folder part of a path as written, with its trailing separator ("" when there is none).
std::string folder_prefix(const std::string& path) {
  // Walks back to the last separator: "beats/a/x.flp" gives "beats/a/", and "x.flp" gives "".
  size_t i = path.size();
  while (i > 0 && !is_sep(path[i - 1])) --i;
  return path.substr(0, i);
}

// A file name inside a folder given by the user, with this platform's separator.
std::string join_native(const std::string& dir, const std::string& name) {
  // Trailing separators are dropped except a lone root, then one native separator is added: "/"
  // with "x.flp" gives "/x.flp", not "//x.flp".
  std::string d = dir;
  while (d.size() > 1 && is_sep(d.back())) d.pop_back();
  if (!d.empty() && !is_sep(d.back())) d += kNativeSep;
  return d + name;
}

// The key of a file's location: its folder resolved, its own name as written (a link is its own
// location), case-folded where the platform folds paths.
std::string location_key(const std::string& path) {
  // abspath first makes a relative path absolute; only the folder is resolved, so the base name of
  // a link is kept rather than replaced by its target.
  std::string a = util::abspath(path);
  std::string k = util::resolve_path(util::dir_name(a));
  if (k.empty() || !is_sep(k.back())) k += kNativeSep;
  k += util::base_name(a);
  return util::kPathsFoldCase ? util::casefold(k) : k;
}

// A cheap key of the base name alone, used to skip references before the costlier location_key.
std::string name_key(const std::string& path) {
  std::string n = util::base_name(path);
  return util::kPathsFoldCase ? util::casefold(n) : n;
}

// Linear search over the scanned rows; the row is returned by value, so it does not depend on the
// cache staying alive. nullopt when there are no rows or no row has this id.
std::optional<scan::BeatRow> find_row(const std::string& id) {
  scan::BeatRowsPtr rows = scan::scan_beats(false, true);
  if (!rows) return std::nullopt;
  for (const scan::BeatRowPtr& row : *rows)
    if (row->id == id) return *row;
  return std::nullopt;
}

// One file that changed its path in this request.
struct PathMove {
  std::string old_path;
  std::string new_path;
};

// Rewrites every reference to a moved file in every record: hand links, the render records'
// output paths, and the preferred render and project. A hand-linked render would otherwise be
// lost silently, and a render record would point at a file that no longer exists.
void rewrite_moved_references(library::Document& doc, const std::vector<PathMove>& moves) {
  if (moves.empty()) return;
  // new_path points into the caller's moves vector, which outlives this call.
  struct Key {
    std::string name;
    std::string location;
    const std::string* new_path;
  };
  std::vector<Key> keys;
  // Each moved file's location is resolved once here, not once per stored reference.
  for (const PathMove& m : moves) keys.push_back({name_key(m.old_path), location_key(m.old_path), &m.new_path});
  // The new path of a stored reference, or nullptr. File names are compared first: resolving
  // folders costs a system call, and most references name other files.
  auto moved_to = [&](const std::string& ref) -> const std::string* {
    // Blank references never match, so empty fields stay empty.
    if (util::trim(ref).empty()) return nullptr;
    std::string n = name_key(ref);
    for (const Key& k : keys) {
      if (n != k.name) continue;
      // The first move whose name and resolved location both match wins.
      if (location_key(ref) == k.location) return k.new_path;
    }
    return nullptr;
  };
  // The first pass only reads; records with no moved reference are skipped without taking a
  // mutable pointer.
  for (const std::string& id : doc.beats.ids()) {
    const library::BeatMeta* m = doc.beats.find(id);
    bool touches = moved_to(m->preferred_version_path) || moved_to(m->preferred_version_flp) ||
                   moved_to(m->bounce.mp3.path) || moved_to(m->bounce.wav.path);
    for (const std::string& p : m->linked_audio) touches = touches || moved_to(p);
    if (!touches) continue;
    library::BeatMeta* w = doc.beats.find_mut(id);
    for (std::string* field : {&w->preferred_version_path, &w->preferred_version_flp, &w->bounce.mp3.path,
                               &w->bounce.wav.path})
      if (const std::string* np = moved_to(*field)) *field = *np;
    std::vector<std::string> links;
    // The link list is rebuilt with moved entries mapped and duplicates dropped: links [a, b]
    // where a moved to b become [b].
    for (const std::string& p : w->linked_audio) {
      const std::string* np = moved_to(p);
      std::string v = np ? *np : p;
      if (std::find(links.begin(), links.end(), v) == links.end()) links.push_back(std::move(v));
    }
    w->linked_audio = std::move(links);
  }
}

// The record's aliases cleaned, with the old and the new project path appended unless already
// there (exact text), the last PATH_ALIASES_MAX kept.
std::vector<std::string> extended_aliases(const std::vector<std::string>& aliases, const std::string& old_path,
                                          const std::string& new_path) {
  // The aliases are packed into a JSON array because clean_path_list takes one.
  util::OrderedJson list = util::OrderedJson::array();
  for (const std::string& a : aliases) list.push_back(a);
  std::vector<std::string> out = settings::clean_path_list(list);
  for (const std::string& p : {old_path, new_path})
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  // Erasing from the front drops the oldest entries, so the old and new paths just appended
  // survive the cap.
  if (out.size() > library::PATH_ALIASES_MAX) out.erase(out.begin(), out.end() - library::PATH_ALIASES_MAX);
  return out;
}

// Changes files back when the document could not be saved, so the metadata stays with them.
void undo_moves(const std::vector<PathMove>& moves) {
  // Undone newest first; a failed move back is only logged and the loop goes on with the rest.
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    platform::FsResult r = platform::move_no_replace(it->new_path, it->old_path);
    if (!r.ok)
      util::log_runtime("Could not move " + it->new_path + " back to " + it->old_path + ": " + r.error, "error");
  }
}

void after_file_change() {
  scan::invalidate_beats_cache();
  // A failure to start the scan is swallowed so that a completed file change is not reported as an
  // error; the cache is already dropped.
  try {
    scan::start_project_scan_background(true, false);
  } catch (...) {
  }
}

bool is_audio_extension(const std::string& path) {
  // Compared after lowering case, so "BEAT.WAV" and "beat.wav" are treated alike.
  std::string ext = util::to_lower(util::extension(path));
  return std::find(scan::AUDIO_EXTENSIONS.begin(), scan::AUDIO_EXTENSIONS.end(), ext) != scan::AUDIO_EXTENSIONS.end();
}

// ---- routes ----

web::Response rename_assets(const web::Request& req) {
  // The record's display name and name history change in every case; the files are renamed only
  // when rename_files is truthy.
  const Json& body = req.json();
  const std::string id = util::trim(member_text(body, "id"));
  // Both names go through safe_rename_stem, so a name made only of forbidden characters or spaces
  // is empty and gives 400.
  const std::string project_name = safe_rename_stem(member_text(body, "project_name"));
  const std::string render_name = safe_rename_stem(member_text(body, "render_name"));
  const bool rename_files = body.contains("rename_files") && util::truthy(body["rename_files"]);
  if (id.empty() || project_name.empty()) return web::error_response(400, "missing project id or name");
  std::optional<scan::BeatRow> row = find_row(id);
  if (!row) return web::error_response(404, "project not found");

  Json renamed = Json::array();
  std::string new_id = id;
  bool refresh_required = false;
  std::optional<web::Response> render_failure;
  {
    // The lock is held across load, disk renames and save, so no other update can load and save
    // the document in between.
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::BeatMeta& rec = doc.beats.get_or_create(id);
    rec.display_name = project_name;
    rec.name_history = library::merge_unique_labels(std::vector<std::vector<std::string>>{rec.name_history, {project_name}});
    // resize keeps the first NAME_HISTORY_MAX labels of the merged list.
    if (rec.name_history.size() > library::NAME_HISTORY_MAX) rec.name_history.resize(library::NAME_HISTORY_MAX);

    std::vector<PathMove> moves;
    if (rename_files) {
      RenameResult pr = rename_file_keep_extension(row->flp_path, project_name);
      // Returning here skips save_data, so the new display name is dropped too; nothing on disk
      // has changed yet.
      if (!pr.ok) return web::error_response(409, pr.error.empty() ? "project rename failed" : pr.error);
      renamed.push_back(rename_result_json(pr));
      if (!pr.unchanged) moves.push_back({pr.old_path, pr.new_path});
      // The id is derived from the new path even when the rename left the name unchanged.
      new_id = scan::beat_id_for_path(pr.new_path);
      refresh_required = true;
      // The record is copied after the display name was set, and stored under both ids with the
      // old and new project paths added as aliases.
      if (new_id != id) {
        library::BeatMeta copy = *doc.beats.find(id);
        copy.path_aliases = extended_aliases(copy.path_aliases, row->flp_path, pr.new_path);
        doc.beats.set(new_id, copy);
        doc.beats.set(id, copy);
      }
      // Only the first export is renamed, and only when a render name survived sanitising.
      if (!row->exports.empty() && !render_name.empty()) {
        RenameResult rr = rename_file_keep_extension(row->exports.front().path(), render_name);
        if (rr.ok) {
          renamed.push_back(rename_result_json(rr));
          if (!rr.unchanged) moves.push_back({rr.old_path, rr.new_path});
        } else {
          // A failed render rename does not stop the request: the project rename stays, the
          // document is still saved, and the 409 with the partial result is sent after the rescan.
          Json partial = {{"renamed_files", renamed}, {"new_id", new_id}, {"refresh_required", refresh_required}};
          render_failure = web::json_response(
              Json{{"ok", false},
                   {"error", "Project renamed, but render rename failed: " + (rr.error.empty() ? "unknown error" : rr.error)},
                   {"partial", partial}},
              409);
        }
      }
      rewrite_moved_references(doc, moves);
    }
    try {
      library::save_data(doc);
    } catch (...) {
      // The document was not written, so the renamed files go back to their old names before the
      // exception moves on.
      undo_moves(moves);
      throw;
    }
  }
  // A partly successful rename changed the disk as well: the rows are rescanned either way.
  after_file_change();
  if (render_failure) return *render_failure;
  return web::ok_response({{"renamed_files", renamed}, {"new_id", new_id}, {"refresh_required", refresh_required}});
}

web::Response duplicate_project_version(const web::Request& req) {
  const Json& body = req.json();
  const std::string id = util::trim(member_text(body, "id"));
  const std::string new_name = safe_rename_stem(member_text(body, "new_name"));
  if (id.empty() || new_name.empty()) return web::error_response(400, "missing project id or new name");
  std::optional<scan::BeatRow> row = find_row(id);
  if (!row) return web::error_response(404, "project not found");
  const std::string& src = row->flp_path;
  // The NUL check comes before any filesystem call on the path.
  if (src.empty() || src.find('\0') != std::string::npos || !util::file_exists(src))
    return web::error_response(404, "project file not found on disk");
  // Same folder and extension, new stem: "beats/Old.flp" with "New" gives "beats/New.flp".
  const std::string target = folder_prefix(src) + new_name + util::extension(src);
  const std::string target_name = util::base_name(target);
  const std::string new_id = scan::beat_id_for_path(target);
  {
    std::lock_guard<std::mutex> lock(library::update_lock());
    // Checked under the lock, and copy_file_no_replace also refuses an existing target, so a file
    // that appears in between still gives 409.
    if (lexists(target)) return web::error_response(409, "target already exists: " + target_name);
    platform::FsResult r = platform::copy_file_no_replace(src, target);
    if (!r.ok) {
      if (r.kind == platform::FsError::Exists) return web::error_response(409, "target already exists: " + target_name);
      return web::error_response(500, "could not create new version: " + r.error);
    }
    try {
      library::Document doc = library::load_data();
      library::BeatMeta fresh;
      // Only the tags are carried over; the rest of the new record starts empty, and with no
      // source record it is wholly empty.
      if (const library::BeatMeta* source = doc.beats.find(id)) fresh.tags = source->tags;
      doc.beats.set(new_id, std::move(fresh));
      library::save_data(doc);
    } catch (...) {
      std::error_code ec;
      // The copy is removed (errors ignored) so no file is left without its record, then the
      // exception is rethrown.
      std::filesystem::remove(util::to_path(target), ec);
      throw;
    }
  }
  after_file_change();
  return web::ok_response({{"new_id", new_id}, {"new_path", target}});
}

web::Response move_project(const web::Request& req) {
  const Json& body = req.json();
  const std::string id = util::trim(member_text(body, "id"));
  const std::string dest = util::trim(member_text(body, "destination_dir"));
  // Moving the render is the default when move_render is absent.
  const bool move_render = !body.contains("move_render") || util::truthy(body["move_render"]);
  if (id.empty() || dest.empty()) return web::error_response(400, "missing id or destination_dir");
  if (dest.find('\0') != std::string::npos || !util::dir_exists(dest))
    return web::error_response(404, "destination folder does not exist");
  // The destination must exist and lie under a configured beats root before anything moves.
  if (!move_path_inside_beats_roots(dest))
    return web::error_response(403, "destination must be inside a configured beats folder");
  std::optional<scan::BeatRow> row = find_row(id);
  if (!row) return web::error_response(404, "project not found");
  const std::string old_project = row->flp_path;
  if (old_project.empty() || old_project.find('\0') != std::string::npos || !util::file_exists(old_project))
    return web::error_response(404, "project file missing");
  // Comparing path keys catches the same folder written differently, which would otherwise move a
  // file onto itself.
  if (util::path_key(util::dir_name(util::abspath(old_project))) == util::path_key(dest))
    return web::error_response(409, "project is already in that folder");
  const std::string name = util::base_name(old_project);
  const std::string new_project = join_native(dest, name);
  const std::string exists_error = "a file called " + name + " already exists in the destination";
  if (lexists(new_project)) return web::error_response(409, exists_error);

  // These moves happen before the lock is taken; undo_moves reverts them if the document update
  // fails.
  platform::FsResult pr = platform::move_no_replace(old_project, new_project);
  if (!pr.ok) {
    if (pr.kind == platform::FsError::Exists) return web::error_response(409, exists_error);
    return web::error_response(500, "project move failed: " + pr.error);
  }
  std::vector<PathMove> moves{{old_project, new_project}};
  Json moved = Json::array({{{"old_path", old_project}, {"new_path", new_project}, {"kind", "project"}}});
  std::string new_render;
  // The render moves only if it exists and its target name is free; a failure is logged (not for
  // an existing target) and never fails the request, and new_render_path then stays "".
  if (move_render && !row->exports.empty()) {
    const std::string render = row->exports.front().path();
    if (!render.empty() && util::file_exists(render)) {
      const std::string target = join_native(dest, util::base_name(render));
      if (!lexists(target)) {
        platform::FsResult rr = platform::move_no_replace(render, target);
        if (rr.ok) {
          moves.push_back({render, target});
          moved.push_back({{"old_path", render}, {"new_path", target}, {"kind", "render"}});
          new_render = target;
        } else if (rr.kind != platform::FsError::Exists) {
          util::log_runtime("Render move failed for " + render + ": " + rr.error, "warning");
        }
      }
    }
  }

  const std::string new_id = scan::beat_id_for_path(new_project);
  {
    std::lock_guard<std::mutex> lock(library::update_lock());
    try {
      library::Document doc = library::load_data();
      const library::BeatMeta* old = doc.beats.find(id);
      // A beat without metadata still gets a record, so its path aliases are kept.
      library::BeatMeta rec = old ? *old : library::BeatMeta{};
      rec.path_aliases = extended_aliases(rec.path_aliases, old_project, new_project);
      doc.beats.set(new_id, rec);
      // The record stays under the old id as well, as in rename_assets.
      if (new_id != id) doc.beats.set(id, rec);
      rewrite_moved_references(doc, moves);
      library::save_data(doc);
    } catch (...) {
      undo_moves(moves);
      throw;
    }
  }
  after_file_change();
  return web::ok_response({{"moved", moved},
                           {"new_id", new_id},
                           {"new_project_path", new_project},
                           {"new_render_path", new_render},
                           {"refresh_required", true}});
}

web::Response link_audio(const web::Request& req) {
  const Json& body = req.json();
  const std::string id = util::trim(member_text(body, "id"));
  const std::string path = util::trim(member_text(body, "path"));
  if (id.empty() || path.empty()) return web::error_response(400, "Missing id or path");
  // The extension is checked on the path as given and again on the resolved target below.
  if (path.find('\0') != std::string::npos || !util::file_exists(path))
    return web::error_response(404, "Audio file not found");
  if (!is_audio_extension(path)) return web::error_response(400, "Unsupported audio file type");
  std::error_code ec;
  // canonical follows every link and fails on a missing part, which gives 400.
  std::filesystem::path real = std::filesystem::canonical(util::to_path(path), ec);
  if (ec) return web::error_response(400, "Path could not be resolved");
  const std::string resolved = util::from_path(real);
  // A link named like audio must lead to audio: the hand link makes its target playable.
  if (!is_audio_extension(resolved)) return web::error_response(400, "Unsupported audio file type");
  bool inside = false;
  // The resolved target, not the path as given, must lie under one of the allowed roots.
  for (const std::string& root : allowed_audio_roots())
    if (util::is_under_resolved(resolved, root)) inside = true;
  if (!inside) return web::error_response(403, "Audio must live inside a configured beats or export folder");
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::BeatMeta& rec = doc.beats.get_or_create(id);
    // The path is stored as given, not resolved; an exact duplicate is not added and the document
    // is saved only when something changed.
    if (std::find(rec.linked_audio.begin(), rec.linked_audio.end(), path) == rec.linked_audio.end()) {
      rec.linked_audio.push_back(path);
      library::save_data(doc);
      added = true;
    }
  }
  // A new link changes the beat's renders, which the rows carry: without a rescan the list would
  // show the rows of the index file without the link until some later scan happened to run.
  if (added)
    after_file_change();
  else
    scan::invalidate_beats_cache();
  return web::ok_response();
}

}  // namespace

// Decodes UTF-8, turns each run of forbidden or space characters into one space, trims spaces and
// dots, then caps the length in code points. "  my:beat?.. " gives "my beat": ':' and '?' become
// spaces and the trailing " .." is stripped.
std::string safe_rename_stem(std::string_view text) {
  std::u32string in = util::utf8_decode(util::trim(text));
  std::u32string out;
  out.reserve(in.size());
  bool pending_space = false;
  for (char32_t c : in) {
    if (is_forbidden(c) || is_space(c)) {
      pending_space = true;
      continue;
    }
    // A leading run also yields a space here; strip_space_dot removes it afterwards.
    if (pending_space) out += U' ';
    pending_space = false;
    out += c;
  }
  out = strip_space_dot(out);
  // The cut may end on a space or dot, so the result is trimmed again.
  if (out.size() > SAFE_STEM_MAX_CHARS) out = strip_space_dot(out.substr(0, SAFE_STEM_MAX_CHARS));
  return util::utf8_encode(out);
}

// Fails with an error text for a missing file, an empty stem or a taken target; a target equal to
// the source succeeds with unchanged set and nothing touched on disk.
RenameResult rename_file_keep_extension(const std::string& path, std::string_view new_stem) {
  RenameResult r;
  r.old_path = path;
  if (path.empty() || path.find('\0') != std::string::npos || !util::file_exists(path)) {
    r.error = "file not found";
    return r;
  }
  const std::string stem = safe_rename_stem(new_stem);
  if (stem.empty()) {
    r.error = "empty target name";
    return r;
  }
  const std::string target = folder_prefix(path) + stem + util::extension(path);
  r.new_path = target;
  // Both paths are made absolute and compared by lexical_key, so renaming "Beat.flp" to "Beat" is
  // a no-op.
  if (util::lexical_key(util::abspath(target)) == util::lexical_key(util::abspath(path))) {
    r.ok = true;
    r.unchanged = true;
    r.new_path = path;
    return r;
  }
  if (lexists(target)) {
    r.error = "target already exists: " + util::base_name(target);
    return r;
  }
  // The rename never replaces an existing file; a permission error is reported with
  // RENAME_PERMISSION_HINT instead of the system text.
  platform::FsResult fr = platform::rename_no_replace(path, target);
  if (!fr.ok) {
    if (fr.kind == platform::FsError::Exists) {
      r.error = "target already exists: " + util::base_name(target);
    } else {
      r.error = "could not rename " + util::base_name(path) + ": " +
                (fr.kind == platform::FsError::Permission ? std::string(RENAME_PERMISSION_HINT) : fr.error);
    }
    return r;
  }
  r.ok = true;
  return r;
}

// error appears only on failure and unchanged only on success; both paths are always present.
Json rename_result_json(const RenameResult& r) {
  Json j = {{"ok", r.ok}};
  if (!r.ok) j["error"] = r.error;
  j["old_path"] = r.old_path;
  j["new_path"] = r.new_path;
  if (r.ok) j["unchanged"] = r.unchanged;
  return j;
}

bool move_path_inside_beats_roots(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Blank roots are skipped; the path must lie under at least one of the others.
  for (const std::string& root : settings::values()->beats_roots)
    if (!util::trim(root).empty() && util::is_path_under_root(path, root)) return true;
  return false;
}

void register_file_routes(web::Router& router) {
  router.post("/api/rename_assets", rename_assets);
  router.post("/api/duplicate_project_version", duplicate_project_version);
  router.post("/api/move_project", move_project);
  router.post("/api/link_audio", link_audio);
}

}  // namespace wrenly::api
