// File names of exported crumbs: a stem that every file system accepts, and names made unique
// within one folder of a pack.
#pragma once

#include <map>
#include <string>

namespace wrenly::crumbs {

// Trimmed; runs of < > : " / \ | ? * and control characters become one blank; white space
// collapsed; blanks and dots stripped from both ends; at most 80 characters; a name Windows keeps
// for a device ("CON", "com1.wav") gets "_" after its reserved part. Empty gives the fallback.
std::string export_stem(const std::string& value, const std::string& fallback = "crumb");

// Names claimed in one folder: the lower-cased file name mapped to the project key that claimed it.
using ClaimedNames = std::map<std::string, std::string>;

// Claims and answers a free name for stem + extension. A taken name is first retried with a
// suffix in parentheses: `within` before `across` when the same project (`owner`) holds the
// name, `across` before `within` otherwise (empty suffixes passed over); then the first
// suffix (or none) with a counter from 2.
std::string export_unique_name(ClaimedNames& used, const std::string& stem, const std::string& extension,
                               const std::string& owner, const std::string& within, const std::string& across);

}  // namespace wrenly::crumbs
