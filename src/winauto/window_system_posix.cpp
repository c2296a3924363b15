// Systems other than Windows have no FL Studio windows to look after: automation does nothing.
#include "winauto/window_system.h"

namespace wrenly::winauto {

WindowSystem* system_window_system() { return nullptr; }

}  // namespace wrenly::winauto
