/*
 * Turns loosely typed JSON into canonical crumb identities and encodes them as six-field tokens
 * and back. It then writes user overrides (category, hidden) onto the index rows those identities
 * name. normalize_crumb_identity is the single gate: tokens are built from its result, and parsed
 * tokens go through it again, so equal identities give equal tokens. apply_overrides walks a
 * token-to-override map and finds the rows with identity_rows. It updates them in one transaction
 * and relists the touched projects before committing.
 */
#include "crumbs_core/overrides.h"

#include <cmath>
#include <set>

#include "crumbs_core/configure.h"
#include "crumbs_core/index.h"
#include "crumbs_core/model.h"
#include "crumbs_core/tallies.h"
#include "util/json.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

// Missing and null both give empty text. Numbers and other non-strings are turned into text first,
// then trimmed.
std::string trimmed_text(const json& obj, const char* key) {
  if (!obj.contains(key)) return "";
  const json& v = obj[key];
  if (v.is_null()) return "";
  return util::trim(v.is_string() ? v.get<std::string>() : util::text_form(v));
}

// An integer from a number or a text such as "3"; none for anything else.
std::optional<int64_t> to_integer(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float is accepted only when finite and whole, so 3.0 gives 3 but 3.5 gives none.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    int64_t out;
    // Text is trimmed first, so " 42 " gives 42.
    if (util::parse_int64(util::trim(v.get<std::string>()), out)) return out;
  }
  return std::nullopt;
}

std::optional<int64_t> integer_field(const json& obj, const char* key) {
  return obj.contains(key) ? to_integer(obj[key]) : std::nullopt;
}

// Any exception from normalize_project_path becomes none, so callers treat an unnormalisable path
// as an invalid identity.
std::optional<std::string> normalized_path(const std::string& path) {
  try {
    return normalize_project_path(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

json CrumbIdentity::to_json() const {
  // Unset optional fields are written as JSON null.
  auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  return {{"project_key", project_key}, {"kind", kind},           {"pattern_iid", opt(pattern_iid)},
          {"scope", opt(scope)},         {"rack_channel", opt(rack_channel)}, {"resolved_path", opt(resolved_path)}};
}

std::optional<CrumbIdentity> normalize_crumb_identity(const json& value) {
  if (!value.is_object()) return std::nullopt;
  CrumbIdentity id;
  const std::string key = trimmed_text(value, "project_key");
  // Kind is compared lowercased, so "MIDI" is accepted and stored as "midi".
  id.kind = util::to_lower_ascii(trimmed_text(value, "kind"));
  if (key.empty() || (id.kind != "midi" && id.kind != "sample")) return std::nullopt;
  const auto norm_key = normalized_path(key);
  if (!norm_key) return std::nullopt;
  id.project_key = *norm_key;
  // A sample identity keeps only project key, kind and resolved path. Any pattern, scope or
  // channel given is dropped, so sample identities differing only there compare and tokenise
  // alike.
  if (id.kind == "sample") {
    const std::string path = trimmed_text(value, "resolved_path");
    if (path.empty()) return std::nullopt;
    id.resolved_path = normalized_path(path);
    if (!id.resolved_path) return std::nullopt;
    return id;
  }
  id.pattern_iid = integer_field(value, "pattern_iid");
  if (!id.pattern_iid) return std::nullopt;
  const std::string scope = util::to_lower_ascii(trimmed_text(value, "scope"));
  // Scope is lowercased and must be "channel" or "pattern". Only "channel" reads rack_channel, so
  // a pattern-scope identity never carries one.
  if (scope != "channel" && scope != "pattern") return std::nullopt;
  id.scope = scope;
  if (scope == "channel") {
    id.rack_channel = integer_field(value, "rack_channel");
    if (!id.rack_channel) return std::nullopt;
  }
  return id;
}

std::string identity_token(const CrumbIdentity& id) {
  auto text = [](const auto& v) -> std::string {
    if (!v) return "";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return *v;
    else return std::to_string(*v);
  };
  // Unset fields become empty text, so a sample token reads
  // key<sep>sample<sep><sep><sep><sep>path.
  const std::string sep(1, OVERRIDE_SEPARATOR);
  return id.project_key + sep + id.kind + sep + text(id.pattern_iid) + sep + text(id.scope) + sep +
         text(id.rack_channel) + sep + text(id.resolved_path);
}

std::optional<std::string> identity_token(const json& value) {
  const auto id = normalize_crumb_identity(value);
  if (!id) return std::nullopt;
  return identity_token(*id);
}

std::optional<CrumbIdentity> identity_from_token(const std::string& token) {
  const std::vector<std::string> parts = util::split(token, OVERRIDE_SEPARATOR);
  // A field that itself contains the separator splits into extra parts, and such a token gives
  // none.
  if (parts.size() != 6) return std::nullopt;
  const char* names[] = {"project_key", "kind", "pattern_iid", "scope", "rack_channel", "resolved_path"};
  json obj = json::object();
  // Empty parts become null and the object is normalised again. Numeric fields are thus parsed
  // back from their text, and an invalid token gives none.
  for (size_t i = 0; i < 6; ++i) obj[names[i]] = parts[i].empty() ? json(nullptr) : json(parts[i]);
  return normalize_crumb_identity(obj);
}

json normalize_override(const json& value) {
  if (!value.is_object()) return nullptr;
  json out = json::object();
  const std::string category = util::to_lower_ascii(trimmed_text(value, "category"));
  // An unknown category is dropped without rejecting the rest of the override. Hidden is stored
  // only when truthy.
  if (!category.empty() && is_category(category)) out["category"] = category;
  if (value.contains("hidden") && util::truthy(value["hidden"])) out["hidden"] = true;
  return out.empty() ? json(nullptr) : out;
}

std::vector<int64_t> identity_rows(Connection& c, const CrumbIdentity& id) {
  std::vector<int64_t> ids;
  if (id.kind == "midi") {
    // Both queries only see crumbs of projects whose parse succeeded (parsed_ok = 1), and ordering
    // by id puts the lowest id first.
    auto q = c.db.prepare(
        "SELECT c.id FROM crumb c JOIN project p ON p.project_key = c.project_key "
        "WHERE p.parsed_ok = 1 AND c.project_key = ? AND c.kind = 'midi' AND c.pattern_iid = ? "
        "AND c.scope IS ? AND c.rack_channel IS ? ORDER BY c.id");
    // IS instead of = lets a NULL scope or rack_channel match NULL columns, so pattern-scope
    // identities find their rows.
    q.bind(1, std::string_view(id.project_key)).bind(2, *id.pattern_iid).bind(3, id.scope).bind(4, id.rack_channel);
    while (q.step()) ids.push_back(q.column_int(0));
    return ids;
  }
  // Sample rows are matched by comparing their stored path after the same normalisation as the
  // identity's. The stored text need not match exactly, and stored paths that fail to normalise
  // never match.
  auto q = c.db.prepare(
      "SELECT c.id, c.resolved_path FROM crumb c JOIN project p ON p.project_key = c.project_key "
      "WHERE p.parsed_ok = 1 AND c.project_key = ? AND c.kind = 'sample' ORDER BY c.id");
  q.bind(1, std::string_view(id.project_key));
  while (q.step()) {
    if (q.column_is_null(1)) continue;
    if (normalized_path(std::string(q.column_text(1))) == id.resolved_path) ids.push_back(q.column_int(0));
  }
  return ids;
}

int64_t apply_overrides(Connection& c, const json& overrides) {
  if (!overrides.is_object()) return 0;
  int64_t written = 0;
  sql::Transaction tx(c.db);
  auto put = c.db.prepare("UPDATE crumb SET hidden = ?, user_category = ? WHERE id = ?");
  std::set<std::string> touched;  // projects whose listed crumbs change
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    const auto id = identity_from_token(it.key());
    if (!id) continue;
    const std::vector<int64_t> rows = identity_rows(c, *id);
    // Tokens that are invalid or name no rows are skipped uncounted, and their project is not
    // relisted.
    if (rows.empty()) continue;
    const json o = normalize_override(it.value());
    // An override that normalises to null leaves both unset. Its rows are then written back with
    // hidden 0 and no user category, clearing any earlier override.
    const bool hidden = o.is_object() && o.contains("hidden");
    const std::optional<std::string> category =
        o.is_object() && o.contains("category") ? std::optional<std::string>(o["category"].get<std::string>()) : std::nullopt;
    for (int64_t row : rows) {
      put.bind(1, int64_t{hidden ? 1 : 0}).bind(2, category).bind(3, row).run();
      // Counts row updates, so one identity naming three rows adds 3.
      ++written;
    }
    touched.insert(id->project_key);
  }
  // The touched keys go as one JSON array, sorted because they come from a std::set. The relist
  // runs inside the same transaction, before commit.
  if (!touched.empty()) relist_projects(c.db, json(touched).dump());
  tx.commit();
  return written;
}

int64_t reapply_overrides_for(Connection& c, const std::vector<std::string>& project_keys) {
  // Answers 0 without touching the database when no loader is configured, when every key is empty,
  // or when the loader throws.
  if (!has_override_loader()) return 0;
  std::vector<std::string> keys;
  for (const std::string& k : project_keys) {
    if (!k.empty()) keys.push_back(k);
  }
  if (keys.empty()) return 0;
  json overrides;
  try {
    overrides = load_overrides(keys);
  } catch (const std::exception&) {
    return 0;
  }
  return apply_overrides(c, overrides);
}

int64_t positive_int(const json& value, int64_t fallback, std::optional<int64_t> maximum) {
  auto v = to_integer(value);
  // Non-integers take the fallback unchanged, and integers below 1 become 1; both are then capped.
  // With fallback 200 and maximum 500, "700" gives 500, "0" gives 1 and "abc" gives 200.
  int64_t out = v ? std::max<int64_t>(1, *v) : fallback;
  if (maximum) out = std::min(out, *maximum);
  return out;
}

}  // namespace wrenly::crumbs
