// Counts kept beside the crumb table so that list queries need not count rows one by one: the
// usage count of every fingerprint; the distinct searched texts (name, channel, sample paths);
// crumb counts per (hidden, kind, effective category) overall, per project and searched texts,
// and per project and hidden flag with the kind and "unknown" splits. Triggers on the crumb table keep them right on every insert, delete
// and update, whoever writes; they hold nothing that cannot be recounted from the crumbs.
#pragma once

#include <string>
#include <vector>

#include "util/sqlite.h"

namespace wrenly::crumbs {

// Names of the tables, indexes and triggers that serve the queries (besides the crumb indexes).
const std::vector<std::string>& query_aid_names();

// Creates what is missing and, when anything was missing, recounts every tally from the crumbs.
// Runs inside the caller's transaction.
void ensure_query_aids(util::sql::Database& db);

// The category column of the tallies for a crumb row named `row` (such as "new"): its effective
// category, or an empty blob for none (a blob never equals a text, as a null never does).
std::string tally_category(const std::string& row);

}  // namespace wrenly::crumbs
