/*
 * Looks up the latest release of a configured repository through a releases HTTP API, compares its
 * tag with the running version and keeps the outcome in a JSON cache file. The feed settings live
 * in a lock-guarded static, which build_update_feed seeds from build-time macros and
 * set_update_feed may replace. configured_repo reads that static on every call. check_for_update
 * fetches the release, checks the answer in read_release, picks the download assets and saves the
 * result. The routes read the cache back through update_check_payload, which compares against the
 * running version again. A try-lock keeps network checks from overlapping, and a separate mutex
 * serialises every access to the cache file.
 */
#include "maintenance/update_check.h"

#include "platform/https.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef WRENLY_RELEASES_REPO
// An empty default makes configured_repo answer "", so the check records itself as disabled and
// sends no request.
#define WRENLY_RELEASES_REPO ""
#endif
#ifndef WRENLY_RELEASES_API
#define WRENLY_RELEASES_API "https://api.github.com"
#endif

namespace wrenly::maintenance {

using util::Json;

namespace {

std::mutex& feed_lock() {
  static std::mutex m;
  return m;
}
// Built on first use from the build-time values. Callers reach it only while holding feed_lock, so
// update_feed and set_update_feed cannot interleave.
UpdateFeed& feed_state() {
  static UpdateFeed feed = build_update_feed();
  return feed;
}
std::mutex& cache_lock() {  // every read and write of the cache file
  static std::mutex m;
  return m;
}
// check_for_update only tries this lock and never waits for it, so a second check that starts
// during a request returns at once.
std::mutex& inflight_lock() {  // one network check at a time; only ever tried
  static std::mutex m;
  return m;
}

// A repository without "/" counts as not configured. For example, "owner" gives "", while "
// owner/name " gives "owner/name".
std::string configured_repo() {
  std::string repo = util::trim(update_feed().repo);
  return repo.find('/') == std::string::npos ? "" : repo;
}

// UTC now as ISO 8601 with microseconds and "+00:00".
std::string utc_now_iso_micro() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Whole seconds feed the calendar fields. The microsecond remainder is appended separately
  // below.
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char frac[16];
  // Zero-padded to six digits: a remainder of 42 gives ".000042+00:00".
  std::snprintf(frac, sizeof frac, ".%06lld+00:00", static_cast<long long>(us % 1000000));
  return std::string(buf) + frac;
}

// The failure of an answer, or "" for a usable release object (filled into out).
std::string read_release(const platform::HttpAnswer& answer, const std::string& url, Json& out) {
  // The checks run in order: transport failure, then an HTTP error status, then the shape of the
  // body. The first failure found is returned, and out is left untouched.
  if (!answer.answered) {
    util::log_runtime("update: network failure: " + answer.error);
    return "network: " + answer.error;
  }
  if (answer.status >= 400) {
    util::log_runtime("update: HTTP " + std::to_string(answer.status) + " from " + url);
    return "HTTP " + std::to_string(answer.status);
  }
  Json body = util::parse_or_discard(util::sanitize_utf8(answer.body));
  // A discarded parse and a parsed value that is not an object (an array, for example) are both
  // reported as a bad response.
  std::string why = body.is_discarded() ? "not valid JSON" : (!body.is_object() ? "not a JSON object" : "");
  if (!why.empty()) {
    util::log_runtime("update: malformed JSON: " + why);
    return "bad response: " + why;
  }
  out = std::move(body);
  return "";
}

// A missing key and a non-string value both give "", so callers never need a type check.
std::string text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? util::trim(it->get<std::string>()) : "";
}

}  // namespace

UpdateFeed build_update_feed() { return {WRENLY_RELEASES_API, WRENLY_RELEASES_REPO, UPDATE_CHECK_STARTUP_DELAY_SEC}; }

UpdateFeed update_feed() {
  std::lock_guard<std::mutex> lock(feed_lock());
  return feed_state();
}

void set_update_feed(const UpdateFeed& feed) {
  std::lock_guard<std::mutex> lock(feed_lock());
  feed_state() = feed;
}

// Example: "v1.6.3-beta" becomes "1.6.3-beta", then the pieces "1", "6" and "3-beta", and finally
// {1, 6, 3}. "1.x" gives {} because "x" has no leading digit.
std::vector<long long> parse_version_parts(const std::string& text) {
  std::string t = util::trim(text);
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.erase(0, 1);
  if (t.empty()) return {};
  std::vector<long long> parts;
  for (const std::string& piece : util::split(t, '.')) {
    size_t n = 0;
    while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
    if (n == 0) return {};
    long long v = 0;
    // Each piece is capped at 2^60 while its digits are accumulated.
    for (size_t i = 0; i < n; ++i) v = std::min<long long>(v * 10 + (piece[i] - '0'), 1LL << 60);
    parts.push_back(v);
  }
  return parts;
}

// Shorter lists are padded with zeros, so "1.6" and "1.6.0" compare equal. The vector comparison
// is lexicographic: {1,10,0} beats {1,9,5}. If either side is unreadable, the answer is false.
bool version_is_newer(const std::string& candidate, const std::string& baseline) {
  std::vector<long long> a = parse_version_parts(candidate);
  std::vector<long long> b = parse_version_parts(baseline);
  if (a.empty() || b.empty()) return false;
  size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

// Names are matched in lower case. The first asset ending in "-setup.exe" becomes the installer,
// and the first ".zip" with "portable" in its name becomes the portable build; later matches never
// replace them. Assets lacking a name or a download URL are skipped.
std::pair<std::string, std::string> select_update_asset(const Json& assets) {
  std::string installer, portable;
  if (!assets.is_array()) return {installer, portable};
  for (const Json& a : assets) {
    if (!a.is_object()) continue;
    const std::string name = util::to_lower(text_of(a, "name"));
    const std::string url = text_of(a, "browser_download_url");
    if (name.empty() || url.empty()) continue;
    if (name.ends_with("-setup.exe")) {
      if (installer.empty()) installer = url;
    } else if (portable.empty() && name.find("portable") != std::string::npos && name.ends_with(".zip")) {
      portable = url;
    }
  }
  return {installer, portable};
}

// A missing file, unparsable text or non-object content all give an empty object.
Json load_update_cache() {
  std::lock_guard<std::mutex> lock(cache_lock());
  auto text = util::read_file(app::paths().update_cache_file);
  if (!text) return Json::object();
  Json j = util::parse_or_discard(*text);
  return j.is_object() ? j : Json::object();
}

// A failure to create the folder is ignored through ec. Write failures are only logged, so a check
// never fails because its cache could not be saved.
void save_update_cache(const Json& payload) {
  std::lock_guard<std::mutex> lock(cache_lock());
  try {
    std::error_code ec;
    std::filesystem::create_directories(util::to_path(app::paths().user_data_dir), ec);
    util::atomic_write(app::paths().update_cache_file, util::dump(payload, 2), "wrenly_update_", ".tmp");
  } catch (const std::exception& e) {
    util::log_runtime(std::string("update: failed to write cache: ") + e.what(), "warning");
  }
}

Json check_for_update() {
  try {
    const std::string repo = configured_repo();
    // When nothing is configured, only enabled=false, the version and the time are stored. The
    // empty return makes the now-route fall back to the cache.
    if (repo.empty()) {
      save_update_cache(
          {{"enabled", false}, {"current_version", app::APP_VERSION}, {"checked_at", utc_now_iso_micro()}});
      return Json::object();
    }
    // Every field starts out empty, so a failed check still stores a complete object carrying its
    // error text.
    Json result = {{"enabled", true},         {"current_version", app::APP_VERSION},
                   {"latest_version", ""},    {"html_url", ""},
                   {"installer_url", ""},     {"portable_url", ""},
                   {"available", false},      {"checked_at", utc_now_iso_micro()},
                   {"error", ""}};
    std::unique_lock<std::mutex> inflight(inflight_lock(), std::try_to_lock);
    // If another check is busy, the unsaved default object comes back: available is false and
    // error is empty.
    if (!inflight.owns_lock()) return result;
    std::string base = update_feed().api_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + "/repos/" + repo + "/releases/latest";
    platform::HttpAnswer answer =
        platform::http_get(url,
                           {{"Accept", "application/vnd.github+json"},
                            {"User-Agent", std::string("Wrenly/") + app::APP_VERSION},
                            {"X-GitHub-Api-Version", "2022-11-28"}},
                           UPDATE_CHECK_TIMEOUT_SEC);
    // The lock is released right after the request, before parsing and saving, so it guards only
    // the network call. The cache write relies on cache_lock instead.
    inflight.unlock();
    Json release;
    std::string error = read_release(answer, url, release);
    if (error.empty()) {
      result["latest_version"] = text_of(release, "tag_name");
      result["html_url"] = text_of(release, "html_url");
      // With a null default, a release without an assets array yields two empty URLs.
      auto [installer, portable] = select_update_asset(release.value("assets", Json()));
      result["installer_url"] = installer;
      result["portable_url"] = portable;
      // For example, a tag of "v2.0" against a running "1.9.3" pads to {2,0,0} and {1,9,3} and
      // gives true.
      result["available"] = version_is_newer(result["latest_version"].get<std::string>(), app::APP_VERSION);
    }
    // The result is stored even on failure, so the status route shows the last error along with
    // the time of that attempt.
    result["error"] = error;
    save_update_cache(result);
    return result;
  } catch (const std::exception& e) {
    util::log_runtime(std::string("update: check failed: ") + e.what(), "warning");
    return Json::object();
  }
}

void check_for_update_background() {
  // The delay is read here, on the calling thread, so a later set_update_feed does not change this
  // launch's wait.
  const double delay = update_feed().startup_delay_sec;
  util::spawn_thread("wrenly-update-check", [delay] {
    try {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      check_for_update();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("update: background check crashed: ") + e.what(), "warning");
    }
  });
}

Json update_check_payload(const Json& cache) {
  const bool configured = !configured_repo().empty();
  auto text = [&](const char* key) { return text_of(cache, key); };
  const std::string latest = text("latest_version");
  // available needs both the stored flag and a fresh comparison. A cache written before the
  // program was upgraded therefore stops offering the version that is now running.
  const bool cached_available = cache.contains("available") && util::truthy(cache["available"]);
  return {{"ok", true},
          {"enabled", cache.contains("enabled") ? util::truthy(cache["enabled"]) : configured},
          {"configured", configured},
          {"current_version", app::APP_VERSION},
          {"latest_version", latest},
          {"html_url", text("html_url")},
          {"installer_url", text("installer_url")},
          {"portable_url", text("portable_url")},
          {"available", cached_available && version_is_newer(latest, app::APP_VERSION)},
          {"checked_at", text("checked_at")},
          {"error", text("error")}};
}

void register_update_routes(web::Router& r) {
  r.get("/api/update_check", [](const web::Request&) { return web::json_response(update_check_payload(load_update_cache())); });
  r.post("/api/update_check_now", [](const web::Request&) {
    Json result = check_for_update();
    // An empty result, meaning unconfigured or a thrown failure, falls back to whatever the cache
    // last recorded.
    return web::json_response(update_check_payload(result.empty() ? load_update_cache() : result));
  });
  r.post("/api/update_check_skip", [](const web::Request& req) {
    // A body without "version" stores "".
    const std::string version = util::trim(util::get_string(req.json(), "version"));
    std::string stored;
    {
      // The config lock spans the load, save, reload and publish, so no other settings write lands
      // in between. The reply echoes the value read back after saving, not the request text.
      std::lock_guard<std::recursive_mutex> lock(settings::config_lock());
      settings::Config cfg = settings::load_config();
      cfg["update_check_skip_version"] = version;
      settings::save_config(cfg);
      settings::Config saved = settings::load_config();
      settings::publish_values(saved);
      if (saved.contains("update_check_skip_version") && saved["update_check_skip_version"].is_string())
        stored = saved["update_check_skip_version"].get<std::string>();
    }
    return web::ok_response({{"update_check_skip_version", stored}});
  });
}

}  // namespace wrenly::maintenance
