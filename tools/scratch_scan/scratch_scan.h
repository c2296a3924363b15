// A full scan of some folders by this build, for the tools that judge the scan: its own user-data
// folder in the temporary folder (removed afterwards), its own audio index and settings.
#pragma once

#include "scan/project_scan.h"

#include <string>
#include <vector>

namespace wrenly::tools {

// The rows of a full (not fast) scan of project_roots (the first is the beats root) against
// export_roots. tag names the scratch folder.
scan::BeatRowsPtr scan_in_scratch_folder(const std::vector<std::string>& project_roots,
                                         const std::vector<std::string>& export_roots, const std::string& tag);

}  // namespace wrenly::tools
