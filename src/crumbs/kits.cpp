/*
 * Keeps kits and overrides as JSON in the library database's key-value table, normalising whatever
 * it reads or is given. Every load and save of kit state passes through normalize_kits_state. That
 * function caps the counts, rebuilds ids with normalize_kit_id against a growing set of used ids
 * and repairs the active id, so readers can rely on at least one kit. kits_response joins the
 * stored identities with crumbs looked up in the index. Overrides are keyed by identity token, and
 * writers merge into the stored object under overrides_lock.
 */
#include "crumbs/kits.h"

#include <algorithm>

#include "crumbs_core/index.h"
#include "crumbs_core/overrides.h"
#include "library/library.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

constexpr size_t KIT_ID_MAX = 80;
// 72 characters plus "-" and a suffix of up to seven digits stays within KIT_ID_MAX.
constexpr size_t KIT_ID_STEM = 72;
constexpr size_t KIT_NAME_MAX = 80;

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Integer ids become decimal text, e.g. 7 gives "7". Floats, booleans and objects give "", which
  // later falls back to "kit-<index>".
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return "";
}

Json normalize_items(const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  std::set<CrumbIdentity> seen;
  for (const Json& entry : items) {
    // The cap counts kept items only, so invalid and duplicate entries do not use it up.
    if (out.size() >= CRUMBS_MAX_KIT_ITEMS) break;
    const auto id = normalize_crumb_identity(entry);
    // Duplicates are found on the normalised identity, so the first spelling of a crumb is kept
    // and later ones are dropped.
    if (id && seen.insert(*id).second) out.push_back(id->to_json());
  }
  return out;
}

Json normalize_kit(const Json& kit, size_t position, std::set<std::string>& used) {
  const std::string id = normalize_kit_id(kit.value("id", Json()), position, used);
  // Inserted before the next kit is normalised, so a later kit with the same id gets a "-2"
  // suffix.
  used.insert(id);
  std::string name = util::utf8_truncate(util::trim(kit.contains("name") && kit["name"].is_string() ? kit["name"].get<std::string>() : ""), KIT_NAME_MAX);
  // The fallback name uses the 1-based position, e.g. the third entry gets "Kit 3".
  if (name.empty()) name = "Kit " + std::to_string(position);
  return Json{{"id", id}, {"name", name}, {"items", normalize_items(kit.value("items", Json()))}};
}

}  // namespace

Json default_kits_state() {
  return Json{{"active_kit_id", "kit-default"},
              {"kits", Json::array({Json{{"id", "kit-default"}, {"name", "My kit"}, {"items", Json::array()}}})}};
}

std::string normalize_kit_id(const Json& value, size_t index, const std::set<std::string>& used) {
  std::string out;
  bool gap = false;
  // Trace: " My Kit! v2 " is trimmed, the space becomes "-", then "!" and the space form one gap
  // and one "-", giving "My-Kit-v2".
  for (char c : util::trim(id_text(value))) {
    if (!id_char(c)) {
      gap = true;
      continue;
    }
    if (gap) out += '-';
    gap = false;
    out += c;
  }
  // A trailing gap adds a "-", which the edge strip below removes again.
  if (gap) out += '-';
  const auto edge = [](char c) { return c == '-' || c == '_'; };
  size_t a = 0, b = out.size();
  while (a < b && edge(out[a])) ++a;
  while (b > a && edge(out[b - 1])) --b;
  out = out.substr(a, std::min(b - a, KIT_ID_MAX));
  // For example, "!!!" at index 2 becomes "kit-2".
  if (out.empty()) out = "kit-" + std::to_string(index);
  if (!used.count(out)) return out;
  const std::string stem = out.substr(0, KIT_ID_STEM);
  // This ends because the used set is finite. For example, with "kit" and "kit-2" taken, the
  // result is "kit-3".
  for (int n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n);
    if (!used.count(candidate)) return candidate;
  }
}

Json normalize_kits_state(const Json& value) {
  const Json state = value.is_object() ? value : Json::object();
  Json kits = Json::array();
  std::set<std::string> used;
  const Json list = state.value("kits", Json());
  if (list.is_array()) {
    size_t position = 0;
    for (const Json& kit : list) {
      ++position;  // entries that are not kits keep their place for the defaults
      if (kits.size() >= CRUMBS_MAX_KITS) break;
      if (kit.is_object()) kits.push_back(normalize_kit(kit, position, used));
    }
  }
  // A non-object value, a missing "kits" array or a list without any object gives the default
  // state.
  if (kits.empty()) return default_kits_state();
  std::string active = id_text(state.value("active_kit_id", Json()));
  if (!used.count(active)) active = kits[0]["id"].get<std::string>();
  return Json{{"active_kit_id", active}, {"kits", std::move(kits)}};
}

// A missing key reads as null, which normalises to the default state.
Json load_kits_state() { return normalize_kits_state(library::data_db_get_kv_json(CRUMBS_KITS_KV_KEY, Json())); }

Json save_kits_state(const Json& state) {
  Json normal = normalize_kits_state(state);
  library::data_db_set_kv_json(CRUMBS_KITS_KV_KEY, normal);
  return normal;
}

Json kits_response(const Json& state, const ProjectMeta& project_meta) {
  std::vector<Json> identities;
  for (const Json& kit : state["kits"]) {
    for (const Json& item : kit["items"]) identities.push_back(item);
  }
  std::map<CrumbIdentity, Json> found;
  const std::string index_file = app::paths().crumbs_index_file;
  // The index is not opened when no kit holds items or no index file exists, and every item is
  // then unavailable.
  if (!identities.empty() && util::file_exists(index_file)) {
    auto c = open_index(index_file, app::APP_VERSION);
    found = lookup_crumbs(*c, identities, project_meta);
  }
  Json kits = Json::array();
  for (const Json& kit : state["kits"]) {
    Json items = Json::array();
    for (const Json& item : kit["items"]) {
      Json out = item;
      const auto id = normalize_crumb_identity(item);
      const auto hit = id ? found.find(*id) : found.end();
      // An identity that fails to normalise, or whose lookup gave null, is marked unavailable with
      // a null crumb.
      const bool available = hit != found.end() && !hit->second.is_null();
      out["available"] = available;
      out["crumb"] = available ? hit->second : Json(nullptr);
      items.push_back(std::move(out));
    }
    kits.push_back(Json{{"id", kit["id"]}, {"name", kit["name"]}, {"items", std::move(items)}});
  }
  return Json{{"ok", true}, {"active_kit_id", state["active_kit_id"]}, {"kits", std::move(kits)}};
}

std::recursive_mutex& overrides_lock() {
  static std::recursive_mutex m;
  return m;
}

Json load_crumb_overrides(const std::optional<std::vector<std::string>>& project_keys) {
  const Json stored = library::data_db_get_kv_json(CRUMBS_OVERRIDES_KV_KEY, Json::object());
  Json out = Json::object();
  // A store that is not an object reads as no overrides at all.
  if (!stored.is_object()) return out;
  std::set<std::string> wanted;
  if (project_keys) wanted.insert(project_keys->begin(), project_keys->end());
  for (const auto& [token, value] : stored.items()) {
    const auto id = identity_from_token(token);
    if (!id) continue;
    if (project_keys && !wanted.count(id->project_key)) continue;
    const Json normal = normalize_override(value);
    // Keys are re-encoded from the parsed identity, so callers always see canonical tokens.
    out[identity_token(*id)] = normal.is_null() ? Json::object() : normal;
  }
  return out;
}

void save_crumb_overrides(const Json& updates) {
  std::lock_guard<std::recursive_mutex> lock(overrides_lock());
  Json store = library::data_db_get_kv_json(CRUMBS_OVERRIDES_KV_KEY, Json::object());
  // An unreadable store is replaced rather than merged into.
  if (!store.is_object()) store = Json::object();
  for (const auto& [token, value] : updates.items()) {
    const Json normal = normalize_override(value);
    if (normal.is_null() || normal.empty()) {
      store.erase(token);
    } else if (store.contains(token) || store.size() < CRUMBS_MAX_OVERRIDES) {
      store[token] = normal;
    }
  }
  // The whole object is written back, including the entries that were untouched.
  library::data_db_set_kv_json(CRUMBS_OVERRIDES_KV_KEY, store);
}

}  // namespace wrenly::crumbs
