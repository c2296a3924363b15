// The native window that shows the interface.
#pragma once

#include <functional>
#include <string>

namespace wrenly::platform {

struct WindowOptions {
  std::string title;
  std::string url;
  int width = 1280;
  int height = 820;
  int min_width = 480;
  int min_height = 360;
  std::string background = "#000000";
  bool persistent_storage = true;
  std::string storage_dir;  // where cookies and local storage persist
  // Engine choice: the preferred engine first; false means the toolkit's default choice.
  bool preferred_engine = true;
  // Called on the window's thread when the user closes it, before the close proceeds.
  std::function<void()> on_closing;
  // Script bridge: the page may call this to toggle full screen; answers whether it happened.
  std::function<bool()> toggle_fullscreen;
};

// Whether a native window can be shown at all here (toolkit present and a display available).
// When not, reason says why.
bool window_available(std::string* reason);

// Runs the window's event loop on the calling thread until the window closes.
// Throws std::runtime_error with the reason when the window cannot be created.
void run_window(const WindowOptions& options);

// Toggles full screen of the running window; false when there is none.
bool window_toggle_fullscreen();

// Opens url in the user's default browser; false when nothing could be started.
bool open_in_browser(const std::string& url, std::string* error);

}  // namespace wrenly::platform
