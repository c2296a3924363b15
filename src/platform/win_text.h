// The shared Windows text helpers, under the platform layer's name.
#pragma once

#include "util/win_text.h"

#ifdef _WIN32
namespace wrenly::platform {
namespace win = ::wrenly::win;
}  // namespace wrenly::platform
#endif
