// FL Studio's data folders and the sample paths that projects store with placeholders for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace wrenly::metadata {

// Registry key (under HKEY_CURRENT_USER) where FL Studio records its shared paths.
inline constexpr const char* FL_SHARED_PATHS_KEY = "Software\\Image-Line\\Shared\\Paths";

struct FlDataDirs {
  std::string user_data_dir;     // "<shared data>\FL Studio" (recordings, renders, own samples)
  std::string factory_data_dir;  // "<install path>\Data"
  std::string install_dir;       // "<install path>", known when its Data folder exists
  bool operator==(const FlDataDirs&) const = default;
};

enum class HostOs { windows, macos, other };
HostOs host_os();

// What the folders are worked out from; `registry` is only looked at on Windows.
struct FlDataDirInputs {
  HostOs os = HostOs::other;
  std::vector<platform::RegistryValue> registry;  // values of FL_SHARED_PATHS_KEY
  std::string home;                               // the user's home folder
};

// Found folders only (each must exist), in normalised form; empty texts otherwise.
FlDataDirs find_fl_data_dirs(const FlDataDirInputs& inputs);

// The folders of this machine, worked out once per process (thread-safe; copies).
FlDataDirs fl_data_dirs();
std::string fl_user_data_dir();
std::string fl_factory_data_dir();
// Replaces the remembered folders (tests, and callers that learnt them elsewhere).
void set_fl_data_dirs(const FlDataDirs& dirs);

// Expands the FL Studio placeholders at the start of a stored sample path, ignoring case:
//   %FLStudioUserData%     the user data folder;
//   %FLStudioFactoryData%  the install folder itself (the stored text goes on with "Data\...");
//   %FLStudioData%         the install folder's "Data" (FL 11 and 12).
// The rest, without leading separators, is joined to the folder and normalised ("\" counts as a
// separator). Trimmed; an empty text or "." gives "". Any other text, other %...% variables, and
// placeholders whose folder was not found come back unchanged (trimmed), so that the sample is
// reported missing rather than matched to a wrong file.
std::string resolve_flp_sample_path(std::string_view raw, const FlDataDirs& dirs);
std::string resolve_flp_sample_path(std::string_view raw);

}  // namespace wrenly::metadata
