// Process-level services: single instance, DPI awareness, application identity.
#pragma once

#include <string>

namespace wrenly::platform {

enum class InstanceClaim { Alone, AlreadyRunning, CheckFailed };
// Claims the named single-instance mutex for the process lifetime (Windows); elsewhere Alone.
InstanceClaim acquire_single_instance(const std::string& name, std::string* error);
// Restores and focuses the first instance's window titled `title` (Windows); elsewhere nothing.
void focus_window_titled(const std::string& title);
// Per-monitor DPI awareness (Windows); elsewhere nothing.
void set_dpi_awareness();
// Sets the application identity. Answers the HRESULT-like status: 0 on success; -1 when the
// platform has no such thing; error holds a message when the call could not be made.
long set_app_user_model_id(const std::string& id, std::string* error);

// The operating system's name, release and version in one text ("Linux 6.1.0-18-amd64 #1 SMP ...",
// "Windows 10.0 (build 19045)").
std::string os_description();

// The running executable's path.
std::string executable_path();
// Ends the process at once with this status, without running static destructors.
[[noreturn]] void quick_exit_process(int code);

}  // namespace wrenly::platform
