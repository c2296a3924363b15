#include "platform/key_sender.h"

namespace wrenly::platform {

// Only Windows programs are answered this way.
bool send_keys(const KeySendRequest&) { return false; }

}  // namespace wrenly::platform
