// Crumb identities (names of crumbs that outlive rebuilds) and the user's overrides written
// onto the rows they name.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::crumbs {

struct Connection;

inline constexpr char OVERRIDE_SEPARATOR = '\x1f';

struct CrumbIdentity {
  std::string project_key;
  std::string kind;  // "midi" or "sample"
  std::optional<int64_t> pattern_iid;
  std::optional<std::string> scope;
  std::optional<int64_t> rack_channel;
  std::optional<std::string> resolved_path;

  auto key() const { return std::tie(project_key, kind, pattern_iid, scope, rack_channel, resolved_path); }
  bool operator==(const CrumbIdentity& o) const { return key() == o.key(); }
  bool operator<(const CrumbIdentity& o) const { return key() < o.key(); }
  nlohmann::json to_json() const;
};

// The identity a JSON object names, normalised; none when it is not a valid identity.
std::optional<CrumbIdentity> normalize_crumb_identity(const nlohmann::json& value);
// The six fields as text joined with OVERRIDE_SEPARATOR (none as empty text).
std::string identity_token(const CrumbIdentity& identity);
std::optional<std::string> identity_token(const nlohmann::json& value);
std::optional<CrumbIdentity> identity_from_token(const std::string& token);

// {"category"?, "hidden"?} or null when the value says nothing.
nlohmann::json normalize_override(const nlohmann::json& value);

// The ids of the rows an identity names, lowest first: for midi every row with the same fields,
// for a sample every sample row of the project loading the same file.
std::vector<int64_t> identity_rows(Connection& c, const CrumbIdentity& identity);

// Writes a map of identity token to override onto the matching rows; answers rows written.
int64_t apply_overrides(Connection& c, const nlohmann::json& overrides);
// Re-applies the configured overrides of these projects (after their rows were replaced).
int64_t reapply_overrides_for(Connection& c, const std::vector<std::string>& project_keys);

// The integer value of a number or text, at least 1; the default when it is not an integer;
// at most `maximum` when one is given.
int64_t positive_int(const nlohmann::json& value, int64_t fallback, std::optional<int64_t> maximum = std::nullopt);

}  // namespace wrenly::crumbs
