// The interface runs in a web view and cannot reach the desktop itself: these routes open the
// native pickers and open files of the installation and the data folder for it.
#include "shell/desktop_routes.h"

#include "platform/desktop.h"
#include "platform/pickers.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <utility>
#include <vector>

namespace wrenly::shell {

namespace {

using util::Json;

// Shipped documents the interface may ask for, by short name.
const std::vector<std::pair<std::string, std::string>> LEGAL_DOC_ALLOWLIST = {
    {"privacy", "PRIVACY_POLICY.md"},
    {"license", "LICENSE.txt"},
    {"notices", "THIRD_PARTY_NOTICES.txt"},
};
// Looked for only in a docs folder, under the program's folder or under its parent, never beside
// the program itself as the legal documents may be.
constexpr const char* USER_MANUAL_FILE = "USER_MANUAL.md";

// Picker answers are always 200: the path (empty when cancelled), or an empty path and the error.
web::Response picker_answer(platform::PickResult (*pick)(const std::string&), const char* prompt) {
  Json body;
  try {
    platform::PickResult r = pick(prompt);
    if (r.error.empty()) {
      body["path"] = r.path;
    } else {
      body["path"] = "";
      body["error"] = r.error;
    }
  } catch (const std::exception& e) {
    // An exception from the picker is given the same shape as a reported error, so the interface
    // reads path and error the same way in both cases.
    body = Json{{"path", ""}, {"error", e.what()}};
  }
  return web::json_response(body);
}

// Unlike the plain pickers, every answer here carries ok. A cancel is ok false with an empty
// error, which tells it apart from a failed pick or a rejected file.
web::Response browse_fl_studio() {
  Json body;
  try {
    platform::PickResult r = platform::pick_executable_file_native("Select FL Studio executable (FL64.exe or FL.exe)");
    if (!r.error.empty()) return web::json_response(Json{{"path", ""}, {"ok", false}, {"error", r.error}});
    if (r.path.empty()) return web::json_response(Json{{"path", ""}, {"ok", false}, {"error", ""}});
    // The chosen file is checked before it is accepted. A rejected file still returns its path so
    // the interface can show what was picked, and an empty check error falls back to a generic
    // message.
    platform::FlStudioCheck check = platform::validate_fl_studio(r.path);
    if (!check.ok) {
      return web::json_response(Json{{"path", r.path},
                                     {"ok", false},
                                     {"error", check.error.empty() ? std::string("Invalid FL Studio executable") : check.error}});
    }
    return web::json_response(Json{{"path", r.path}, {"ok", true}});
  } catch (const std::exception& e) {
    return web::json_response(Json{{"path", ""}, {"ok", false}, {"error", e.what()}});
  }
}

// Success is a bare ok response; a failure reported by the platform opener becomes a 500 carrying
// its message.
web::Response open_answer(const std::string& path) {
  platform::OpenResult r = platform::open_path(path);
  if (r.ok) return web::ok_response();
  return web::error_response(500, r.error);
}

// Candidates are tried in the given order and the first that exists wins; an empty result means
// none exists, and callers answer it with 404.
std::string first_existing_file(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (util::file_exists(c)) return c;
  return {};
}

// The program's folder and the folder above it (a build or install tree may keep the
// documents one level up).
std::pair<std::string, std::string> install_dirs() {
  std::string script_dir = util::normpath(app::paths().script_dir);
  return {script_dir, util::dir_name(script_dir)};
}

web::Response open_user_manual() {
  auto [dir, parent] = install_dirs();
  std::string manual = first_existing_file({util::path_join(util::path_join(dir, "docs"), USER_MANUAL_FILE),
                                            util::path_join(util::path_join(parent, "docs"), USER_MANUAL_FILE)});
  if (manual.empty()) return web::error_response(404, "User manual was not found in this installation.");
  return open_answer(manual);
}

web::Response open_legal_doc(const web::Request& req) {
  // The name is trimmed and lower-cased before lookup, so " Privacy " matches "privacy". Only
  // allow-list names map to a file, so the request never supplies a path itself.
  const std::string doc = util::to_lower(util::trim(req.query_param("doc")));
  const std::string* filename = nullptr;
  for (const auto& [key, name] : LEGAL_DOC_ALLOWLIST)
    if (key == doc) filename = &name;
  if (!filename) return web::error_response(400, "Unknown document.");
  auto [dir, parent] = install_dirs();
  // Search order: beside the program, its docs folder, beside the parent folder, then the parent's
  // docs folder.
  std::string path = first_existing_file({util::path_join(dir, *filename),
                                          util::path_join(util::path_join(dir, "docs"), *filename),
                                          util::path_join(parent, *filename),
                                          util::path_join(util::path_join(parent, "docs"), *filename)});
  if (path.empty()) return web::error_response(404, *filename + " was not found in this installation.");
  return open_answer(path);
}

}  // namespace

// The pickers are GET routes; the routes that open something on the desktop are POST.
void register_desktop_routes(web::Router& router) {
  router.get("/api/browse_folder",
             [](const web::Request&) { return picker_answer(platform::pick_folder_native, "Select folder"); });
  router.get("/api/browse_file",
             [](const web::Request&) { return picker_answer(platform::pick_audio_file_native, "Select audio file"); });
  router.get("/api/browse_fl_studio", [](const web::Request&) { return browse_fl_studio(); });
  router.post("/api/open_data_folder", [](const web::Request&) { return open_answer(app::paths().user_data_dir); });
  router.post("/api/open_user_manual", [](const web::Request&) { return open_user_manual(); });
  router.post("/api/open_legal_doc", [](const web::Request& req) { return open_legal_doc(req); });
}

}  // namespace wrenly::shell
