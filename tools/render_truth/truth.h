// Precision and recall of the rows' primary renders against the owners a synthlib tree records.
#pragma once

#include "util/json.h"

#include <map>
#include <string>
#include <vector>

namespace wrenly::render_truth {

// One row as the measure needs it: the project file and the primary render (both absolute).
struct RowRender {
  std::string project;
  std::string name;      // the project's name
  std::string primary;   // "" when the row has none
  bool possible = false; // the primary is only a "possible" match
};

struct Figures {
  int rows = 0;               // project rows
  int with_primary = 0;       // rows showing a primary render
  int possible = 0;           // of those, only "possible" matches
  int own = 0;                // primaries that belong to the row's project (or a project of the same name)
  int foreign = 0;            // primaries that belong to another project
  int orphan = 0;             // primaries that belong to no project
  int certain_foreign = 0;    // foreign or orphan primaries shown as certain (not "possible")
  int rendered_projects = 0;  // projects that have a render of their own on disk
  int found = 0;              // of those, rows whose primary is one of their own files
  double precision() const { return with_primary ? double(own) / with_primary : 1.0; }
  double certain_precision() const {
    int certain = with_primary - possible;
    return certain ? double(certain - certain_foreign) / certain : 1.0;
  }
  double recall() const { return rendered_projects ? double(found) / rendered_projects : 1.0; }
};

// The recorded owners of a synthlib tree in dir (its truth file); absolute paths.
struct Truth {
  std::map<std::string, std::string> owner;  // audio file -> project file ("" for none)
  std::map<std::string, std::string> kind;   // audio file -> render, stem or orphan
  std::map<std::string, std::string> project_name;  // project file -> its name (file name without extension)
  std::string error;
};
Truth read_truth(const std::string& dir);

// Figures of the rows, by the part of the tree their project lies in ("" for all rows): the key is
// the first path component below the tree ("Projects", "Flat Dump").
std::map<std::string, Figures> measure(const Truth& truth, const std::vector<RowRender>& rows, const std::string& dir);

// The first n rows whose primary render is not their own, with the project it belongs to.
struct Wrong {
  std::string project, primary, owner;
};
std::vector<Wrong> wrong_primaries(const Truth& truth, const std::vector<RowRender>& rows, size_t n);

// The rows of a project index file (any version that stores rows as JSON objects).
std::vector<RowRender> rows_of_index_file(const util::Json& doc);

}  // namespace wrenly::render_truth
