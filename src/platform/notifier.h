// Desktop notifications.
#pragma once

#include <string>

namespace wrenly::platform {

// Loads the desktop notification service; false with a reason when unavailable.
bool notifier_init(std::string* reason);
// Shows a notification through the service; false with a reason on failure.
bool notifier_show(const std::string& app_name, const std::string& title, const std::string& message,
                   int timeout_seconds, std::string* error);

}  // namespace wrenly::platform
