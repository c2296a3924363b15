// The library keeps its SQLite files through the shared wrapper in util.
#pragma once

#include "util/sqlite.h"

namespace wrenly::library {
namespace sql = util::sql;
}  // namespace wrenly::library
