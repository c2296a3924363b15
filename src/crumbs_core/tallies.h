// What is kept beside the crumb table so that list queries need not count or test rows one by
// one: the usage count of every fingerprint (over all crumbs); and, for the crumbs of projects
// that were read ("listed" crumbs), each distinct searched text (name, channel, sample paths) with
// an id, a narrow copy of every listed crumb with its text id (crumb_listed, indexed by project,
// by text and by fingerprint), and crumb counts per (hidden, kind, effective category) overall,
// per project, and per text.
//
// The writers of this library keep them right batch by batch, in the transaction of the write:
// `drop_usage` before the crumbs of some projects are deleted, `add_usage` after crumbs are
// inserted, `relist_projects` after anything of those projects changed. A stamp holds the layout
// and the crumb table's insert counter as the last count left them; opening an index whose stamp
// differs (crumbs inserted by a writer that does not count), or that another program version
// opened last, counts everything again. Nothing here cannot be recounted from the crumbs.
#pragma once

#include <string>
#include <vector>

#include "util/sqlite.h"

namespace wrenly::crumbs {

// Names of the tables and indexes that serve the queries.
const std::vector<std::string>& query_aid_names();

// Whether the stored aids are of this layout and counted after the last crumb insert (one read).
bool query_aids_current(util::sql::Database& db);

// Creates the aids; when they are missing, of an earlier layout, stale, or `recount` is set, drops
// them and counts everything again. Runs inside the caller's transaction.
void ensure_query_aids(util::sql::Database& db, bool recount);

// The writers' part, inside their transaction; `keys` is a JSON array of project keys.
void drop_usage(util::sql::Database& db, const std::string& keys);
void add_usage(util::sql::Database& db, const std::string& keys);
void relist_projects(util::sql::Database& db, const std::string& keys);

}  // namespace wrenly::crumbs
