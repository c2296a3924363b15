/*
 * Serves the interface: the HTML page held in memory, page modules plus the stylesheet and script
 * under /assets/, a fixed set of vendor scripts, and the logo images. Each route turns the request
 * path into a file name only through a fixed list or a strict pattern. Module files are also
 * checked after opening to lie under the js folder. Images are found through shipped_asset, and
 * each route falls back or answers 404 when its file is missing.
 */
#include "shell/static_routes.h"

#include "platform/opened_file.h"
#include "shell/shell.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <map>
#include <optional>

namespace wrenly::shell {

namespace {
// The page text and the epoch time it was read; both go to bytes_response with every answer of
// "/".
struct Page {
  std::string html;
  double loaded_at = 0;
};
// Never freed, like the other process-wide records.
Page& page() {
  static Page* p = new Page;
  return *p;
}

// Maps the lower-cased variant query value of /api/logo to a shipped file name.
const std::map<std::string, std::string>& mascot_pose_files() {
  static const std::map<std::string, std::string> m = {
      {"waving", "wrenly_pose_waving.png"},     {"curious", "wrenly_pose_curious.png"},
      {"folder_done", "wrenly_pose_folder_done.png"}, {"pointing", "wrenly_pose_pointing.png"},
      {"handsup", "wrenly_pose_handsup.png"},   {"rd", "rd_icon.png"},
      {"crumbs", "crumbs_icon.svg"},            {"crumbs_pointing", "crumbs_icon_pointing.svg"}};
  return m;
}

// Only these keys are served under /vendor/; each maps to the same relative path under the vendor
// folder.
const std::map<std::string, std::string>& vendor_allowed() {
  static const std::map<std::string, std::string> m = {
      {"wavesurfer.min.js", "wavesurfer.min.js"},
      {"plugins/regions.min.js", "plugins/regions.min.js"},
      {"plugins/spectrogram.min.js", "plugins/spectrogram.min.js"}};
  return m;
}

constexpr std::string_view kScriptType = "application/javascript; charset=utf-8";

// Page modules: "js/" and a plain lower-case name ending ".js" (letters, digits, "_" and "-"; no
// other dot, no separator). Anything else is not a module request.
std::optional<std::string> module_name(std::string_view capture) {
  // Example: "js/app_main.js" gives name "app_main.js" and stem "app_main", which passes.
  // "js/App.js" fails on the upper-case first letter, "js/a.b.js" on the dot in the stem, and
  // "js/sub/x.js" on the slash.
  if (!capture.starts_with("js/")) return std::nullopt;
  std::string_view name = capture.substr(3);
  // Four is the shortest name with a non-empty stem, as in "a.js"; "js/.js" fails here with a name
  // of three characters.
  if (name.size() < 4 || name.size() > 64 || !name.ends_with(".js")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 3);
  if (stem.empty() || stem[0] < 'a' || stem[0] > 'z') return std::nullopt;
  for (char c : stem)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return std::nullopt;
  return std::string(name);
}

// A module from the folder "js" beside the program: opened, then served only when what was opened
// lies in that folder.
web::Response module_response(const web::Request& req, const std::string& name) {
  // The file is opened first, then the path the opened file resolves to is compared with the
  // resolved folder. Whatever was opened must therefore lie under js, or the answer is 404.
  std::string dir = util::path_join(app::paths().script_dir, "js");
  std::string file = util::path_join(dir, name);
  auto opened = platform::open_for_reading(file);
  if (!opened) return web::error_page(404);
  std::string root = util::resolve_path(dir);
  // A folder that cannot be resolved (empty root) also answers 404.
  if (root.empty() || !util::is_under_resolved(opened->resolved_path(), root)) return web::error_page(404);
  return web::file_response(req, opened, file, kScriptType, "no-cache");
}

std::string image_type(const std::string& path) {
  return util::ends_with_icase(path, ".svg") ? "image/svg+xml" : "image/png";
}
}  // namespace

// On a read failure the page becomes a small error page showing the escaped exception text;
// loaded_at is set in both cases.
void load_html_template() {
  std::string file = util::path_join(app::paths().script_dir, "wrenly.html");
  try {
    page().html = util::read_file_or_throw(file);
  } catch (const std::exception& e) {
    util::log_runtime("Could not load wrenly.html from " + file + ": " + e.what());
    page().html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Wrenly</title></head><body>"
                  "<h1>Wrenly: cannot load UI</h1><pre>" +
                  util::html_escape(e.what()) + "</pre></body></html>";
  }
  page().loaded_at = util::now_epoch();
}

const std::string& html_page() { return page().html; }

void register_static_routes(web::Router& r) {
  // Served from memory, so a changed wrenly.html shows only after load_html_template runs again.
  r.get("/", [](const web::Request& req) {
    return web::bytes_response(req, page().html, "text/html; charset=utf-8", "no-cache", page().loaded_at);
  });

  r.get("/assets/(.+)", [](const web::Request& req) {
    // Module names are tried first. Anything else is cut to its last path component after
    // backslashes become slashes, and only the two fixed names pass, read from the program folder
    // rather than js.
    if (auto module = module_name(req.captures[0])) return module_response(req, *module);
    std::string name = util::base_name(util::replace_all(req.captures[0], "\\", "/"));
    if (name != "wrenly.css" && name != "wrenly.js") return web::error_page(404);
    std::string type = util::ends_with_icase(name, ".css") ? "text/css; charset=utf-8" : std::string(kScriptType);
    return web::file_response(req, util::path_join(app::paths().script_dir, name), type, "no-cache");
  });

  r.get("/vendor/(.+)", [](const web::Request& req) {
    // The capture is normalised with backslashes turned into slashes and strip_chars applied, then
    // looked up. Only exact keys of vendor_allowed are served, cached privately for 604800
    // seconds.
    std::string key = util::strip_chars(util::replace_all(req.captures[0], "\\", "/"), "/");
    auto it = vendor_allowed().find(key);
    if (it == vendor_allowed().end()) return web::error_page(404);
    std::string file = util::path_join(util::path_join(app::paths().script_dir, "vendor"), it->second);
    return web::file_response(req, file, "application/javascript; charset=utf-8", "private, max-age=604800");
  });

  r.get("/api/logo", [](const web::Request& req) {
    // The default variant is "png". "svg" picks the SVG logo when it exists, and a known pose key
    // picks its file when it exists. Everything else, including a missing pose file or a missing
    // SVG, falls back to the PNG logo.
    std::string variant = util::to_lower(req.query_param("variant", "png"));
    std::string chosen;
    std::string svg = shipped_asset("wrenly_logo.svg");
    if (variant == "svg" && util::file_exists(svg)) {
      chosen = svg;
    } else {
      auto it = mascot_pose_files().find(variant);
      if (it != mascot_pose_files().end() && util::file_exists(shipped_asset(it->second)))
        chosen = shipped_asset(it->second);
      else
        chosen = shipped_asset("wrenly_logo.png");
    }
    if (!util::file_exists(chosen)) return web::error_page(404);
    // image_type goes by the chosen file's extension, so the crumbs poses answer image/svg+xml.
    return web::file_response(req, chosen, image_type(chosen), "no-cache");
  });

  r.get("/api/about_logo", [](const web::Request& req) {
    // Always the PNG, cached for 3600 seconds; this path and /api/logo are the only ones
    // is_open_api_path lets through without the token.
    std::string png = shipped_asset("wrenly_logo.png");
    if (!util::file_exists(png)) return web::error_page(404);
    return web::file_response(req, png, "image/png", "public, max-age=3600");
  });

  // Unlike the two logo routes, this path is not in is_open_api_path, so it needs the token like
  // any other API path.
  r.get("/api/celebrate_photo", [](const web::Request& req) {
    std::string photo = shipped_asset("wrenly_celebrate.png");
    if (!util::file_exists(photo)) photo = shipped_asset("wrenly_logo.png");
    if (!util::file_exists(photo)) return web::error_page(404);
    return web::file_response(req, photo, "image/png", "no-cache");
  });
}

}  // namespace wrenly::shell
