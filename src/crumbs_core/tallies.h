// What is kept beside the crumb table so that list queries need not count or test rows one by
// one: the usage count of every fingerprint (over all crumbs); and, for the crumbs of projects
// that were read ("listed" crumbs), each distinct searched text (name, channel, sample paths) with
// an id, a narrow copy of every listed crumb with its text id (crumb_listed, indexed by project,
// by text and by fingerprint), and crumb counts per (hidden, kind, effective category) overall,
// per project, and per text.
//
// The writers of this library keep them right batch by batch, in the transaction of the write:
// `drop_usage` before the crumbs of some projects are deleted, `add_usage` after crumbs are
// inserted, `relist_projects` after anything of those projects changed. A stamp holds the layout,
// the crumb table's insert counter as the last count left it, and the program version that opened
// the index when it was stamped. Every program that keeps the counts stamps its version when it
// opens the index; one that does not (an older version) changes the version in `meta` alone. So
// opening an index whose stamp differs in any of the three (crumbs inserted without counting, a
// program without the counts opened it since, another layout) counts everything again, while an
// upgrade between versions that count does not. Nothing here cannot be recounted from the crumbs.
#pragma once

#include <string>
#include <vector>

#include "util/sqlite.h"

namespace wrenly::crumbs {

// Names of the tables and indexes that serve the queries.
const std::vector<std::string>& query_aid_names();

// Whether the stamp matches: this layout, no crumb inserted since, stamped under the version in
// `meta` (one read, so one snapshot).
bool query_aids_current(util::sql::Database& db);

// Creates the aids; when any is missing or the stamp does not match, drops them and counts
// everything again. Runs inside the caller's transaction.
void ensure_query_aids(util::sql::Database& db);

// Stamps the current counts (after the version in `meta` changed, or a writer's change).
void stamp_query_aids(util::sql::Database& db);

// The writers' part, inside their transaction; `keys` is a JSON array of project keys (empty:
// every project).
void drop_usage(util::sql::Database& db, const std::string& keys);
void add_usage(util::sql::Database& db, const std::string& keys);
void relist_projects(util::sql::Database& db, const std::string& keys);

}  // namespace wrenly::crumbs
