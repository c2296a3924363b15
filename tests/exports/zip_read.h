// Reading an archive back in tests: its entries in stored order, and their content.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace wrenly::test {

struct ZipEntries {
  bool opened = false;  // the archive opened with consistency checks
  std::vector<std::pair<std::string, std::string>> entries;  // name, content (folders empty)

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.first);
    return out;
  }
  const std::string* content(const std::string& name) const {
    for (const auto& e : entries)
      if (e.first == name) return &e.second;
    return nullptr;
  }
};

inline ZipEntries read_zip(const std::string& path) {
  ZipEntries out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return out;
  out.opened = true;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string data;
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
      char buf[8192];
      zip_int64_t got;
      while ((got = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
      zip_fclose(f);
    }
    out.entries.emplace_back(name, data);
  }
  zip_close(z);
  return out;
}

// A standard unzip tool's own test of the archive, where one is installed: 0 passes, -1 no tool.
inline int unzip_test(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return -1;
#else
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) return -1;
  std::string cmd = "unzip -tqq '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
#endif
}

}  // namespace wrenly::test
