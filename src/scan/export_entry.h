// One audio file attached to a row, and the file itself.
//
// A file is described once (AudioFile) and shared by every row that lists it; an entry is the
// small verdict of one row about that file. Label and source texts are interned: an entry's
// string_views stay valid for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wrenly::scan {

struct AudioFile {
  std::string filename;  // base name with extension
  std::string path;      // as found
  std::string real;      // with links resolved; empty when it equals path
  double size_mb = 0;    // bytes / 1048576, rounded to one decimal
  double modified = 0;   // seconds since the epoch

  const std::string& realpath() const { return real.empty() ? path : real; }
  bool operator==(const AudioFile& o) const {
    return filename == o.filename && path == o.path && realpath() == o.realpath() && size_mb == o.size_mb &&
           modified == o.modified;
  }
};
using AudioFileRef = std::shared_ptr<const AudioFile>;

AudioFileRef make_audio_file(std::string filename, std::string path, std::string realpath, double size_mb,
                             double modified);

// Readers share one record per file among the entries they read.
class AudioFileTable {
 public:
  AudioFileRef get(AudioFile f);
  size_t size() const { return files_.size(); }

 private:
  std::unordered_map<std::string, AudioFileRef> files_;  // by path
};

// The process-wide copy of a label or source text (static texts of the program are not copied).
std::string_view intern_text(std::string_view text);

struct ExportEntry;
// An entry for a file described by hand (tests and tools): the file name is the last part of path.
ExportEntry make_entry(std::string path, std::string_view label = "other", bool matched = false, double score = 0,
                       std::string_view source = "scan", double size_mb = 0, double modified = 0);

struct ExportEntry {
  AudioFileRef file;  // never null in an entry built by the program
  bool matched = false;
  bool is_version_render = false;
  double match_score = 0;
  std::string_view match_label = "other";  // interned
  std::string_view source_type = "scan";   // interned: manual, local, export_folder, audio_only, rendrel

  const std::string& filename() const { return file ? file->filename : empty(); }
  const std::string& path() const { return file ? file->path : empty(); }
  const std::string& realpath() const { return file ? file->realpath() : empty(); }
  double size_mb() const { return file ? file->size_mb : 0; }
  double modified() const { return file ? file->modified : 0; }
  // Lower-cased extension of the file name with the dot, "" when none.
  std::string ext() const;

  bool operator==(const ExportEntry& o) const {
    return matched == o.matched && is_version_render == o.is_version_render && match_score == o.match_score &&
           match_label == o.match_label && source_type == o.source_type &&
           (file == o.file || (file && o.file && *file == *o.file));
  }

 private:
  static const std::string& empty() {
    static const std::string e;
    return e;
  }
};

}  // namespace wrenly::scan
