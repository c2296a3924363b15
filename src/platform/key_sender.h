// Sending keystrokes to a window of another program (answering a dialog when nothing else does).
// Keys are written in the SendKeys notation: "+" Shift, "^" Ctrl and "%" Alt for the next key or
// a group in parentheses, "~" Enter, "{NAME}" or "{NAME n}" named keys, "{+}" and the like for the
// special characters themselves; every other character is typed as it is. The keys are parsed into
// strokes and sent as input events: no script text is ever built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::platform {

struct KeyStroke {
  uint16_t vk = 0;      // a virtual-key code; 0: the character `ch` typed as text
  char32_t ch = 0;
  bool shift = false, ctrl = false, alt = false;
  bool operator==(const KeyStroke&) const = default;
};

// The strokes of a SendKeys text; nullopt when it is malformed (an unknown or unclosed name, an
// unclosed group, a modifier with nothing after it).
std::optional<std::vector<KeyStroke>> parse_send_keys(std::string_view keys);

struct KeySendRequest {
  std::string keys;             // SendKeys notation; empty: none
  std::string clipboard_text;   // put on the clipboard first when not empty
  int delay_ms = 250;           // pause after bringing the target forward
  int64_t target_pid = 0;       // the process whose first visible top-level window is the target
  bool restore_previous = true; // give the foreground back to the window that had it
  bool background_after = false;  // push the target to the bottom of the z-order afterwards
};

// Windows: brings the target forward, sets the clipboard, and sends the keys only when the target
// really is in front; answers false when keys were asked for and could not be sent there, or the
// keys are malformed. Elsewhere: false.
bool send_keys(const KeySendRequest& request);

}  // namespace wrenly::platform
