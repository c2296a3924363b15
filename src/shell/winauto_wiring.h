// Hands window automation the program's runtime log, the render's process tree and the Rendrel
// settings (the key sender comes with the render driver).
#pragma once

namespace wrenly::shell {

void configure_window_automation();

}  // namespace wrenly::shell
