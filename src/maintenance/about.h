// The about object: the program's version and a summary of the library and of the scan.
#pragma once

#include "util/json.h"
#include "web/http.h"

namespace wrenly::maintenance {

#ifndef WRENLY_AUTHOR
#define WRENLY_AUTHOR "The Wrenly developers"
#endif
inline constexpr const char* APP_AUTHOR = WRENLY_AUTHOR;

util::OrderedJson about_payload();

}  // namespace wrenly::maintenance
