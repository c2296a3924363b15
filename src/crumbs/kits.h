// The user's lasting Crumbs choices, kept in the library database's key-value table (never in the
// disposable index) and naming crumbs by identity, so they survive every rebuild: kits (named
// collections of crumbs) and overrides (hidden flags and category corrections).
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crumbs_core/query.h"
#include "util/json.h"

namespace wrenly::crumbs {

inline constexpr const char* CRUMBS_KITS_KV_KEY = "crumbs_kits_v1";
inline constexpr size_t CRUMBS_MAX_KITS = 50;
inline constexpr size_t CRUMBS_MAX_KIT_ITEMS = 500;
inline constexpr const char* CRUMBS_OVERRIDES_KV_KEY = "crumbs_overrides_v1";
inline constexpr size_t CRUMBS_MAX_OVERRIDES = 20000;

using util::Json;

// {active_kit_id: "kit-default", kits: [{id: "kit-default", name: "My kit", items: []}]}
Json default_kits_state();

// A kit id: runs of characters other than ASCII letters, digits, "_" and "-" become "-", "-" and
// "_" stripped from the ends, at most 80 characters; empty gives "kit-<index>" (index from 1);
// an id an earlier kit holds gets "-2", "-3", ... after its first 72 characters.
std::string normalize_kit_id(const Json& value, size_t index, const std::set<std::string>& used);

// Any value as a kit state: at most 50 kits of at most 500 distinct valid identities each; the
// default state when no kit is left; an active id that names no kit becomes the first kit's.
Json normalize_kits_state(const Json& value);

// The stored state, normalised (the default when absent or unreadable).
Json load_kits_state();
// Normalises and stores the state, answering what was stored. Throws when it cannot be stored.
Json save_kits_state(const Json& state);

// {ok, active_kit_id, kits: [{id, name, items: [identity fields + available, crumb]}]}: every
// identity of every kit looked up in one pass when the index exists.
Json kits_response(const Json& state, const ProjectMeta& project_meta);

// Guards every read-modify-write of the override store.
std::recursive_mutex& overrides_lock();
// The override store by identity token, each override normalised ({} when it says nothing);
// invalid tokens dropped; only the given projects' when project keys are given.
Json load_crumb_overrides(const std::optional<std::vector<std::string>>& project_keys = std::nullopt);
// Stores each override that says something (a new token only while the store holds fewer than
// CRUMBS_MAX_OVERRIDES) and removes each token whose override says nothing.
void save_crumb_overrides(const Json& updates);

}  // namespace wrenly::crumbs
