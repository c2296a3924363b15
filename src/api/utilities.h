// Small routes around the library list: the health report the interface reads at start and after
// every scan, the beat of the day, a random beat, the rescan trigger, and opening a file or folder
// in the file manager or in FL Studio.
#pragma once

#include "library/library.h"
#include "scan/beat_row.h"
#include "util/json.h"
#include "web/http.h"

#include <cstdint>
#include <functional>
#include <string>

namespace wrenly::util {
class Clock;
}

namespace wrenly::api {

// The health report (every member always present).
util::OrderedJson startup_health();
// The Crumbs health snapshot the report reads `ready` and `building` from (a service above this
// layer); without one both are false.
void set_startup_crumbs_health(std::function<util::Json()> snapshot);

// The `hidden` flag of the row's record (false without a record).
bool is_hidden_beat(const scan::BeatRow& row, const library::Document& data);

// Today's local date as the number YYYYMMDD, from the utilities' clock.
int64_t local_date_number();
// Position in [0, n) drawn from a generator seeded with seed; the same seed and n give the same
// position on every platform. n must be > 0.
size_t seeded_pick(uint64_t seed, size_t n);

// The quick pass of a non-full rescan: the incremental scan (a full one, recorded as such, when
// there is no earlier list to build on).
scan::BeatRowsPtr refresh_quick_scan();

// Tests: the clock the beat of the day reads its date from (nullptr: the system clock), and the
// quick pass of a non-full rescan (empty: refresh_quick_scan).
void set_utilities_clock(util::Clock* clock);
void set_refresh_quick_scan(std::function<scan::BeatRowsPtr()> quick);

void register_utility_routes(web::Router& router);

}  // namespace wrenly::api
