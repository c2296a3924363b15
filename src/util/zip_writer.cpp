/*
 * Builds a zip archive with libzip in a temporary file and moves it over its target only on
 * commit. The constructor claims the temporary file and opens it truncated; the add methods queue
 * entries that libzip reads only when zip_close runs, so source files and the bytes kept in
 * buffers_ must remain until commit. discard, called by the destructor and by fail, drops the
 * archive and deletes the temporary file, so an error or an uncommitted writer leaves nothing
 * behind. commit clears tmp_ on success, which turns the later discard into a no-op.
 */
#include "util/zip_writer.h"

#include "util/fs.h"
#include "util/text.h"

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace wrenly::util {

namespace {
void set_compression(zip_t* z, zip_int64_t idx, int level) {
  // Level 0 or below stores entries as they are; positive levels deflate at that level.
  if (level <= 0)
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  else
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
}

std::string zip_error_text(zip_t* z) {
  const char* s = z ? zip_strerror(z) : nullptr;
  return s ? s : "unknown zip error";
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(to_path(path), ec);
}
}  // namespace

ZipWriter::ZipWriter(const std::string& dir, std::string_view tmp_prefix, std::string_view tmp_suffix)
    : tmp_(create_unique_file(dir, tmp_prefix, tmp_suffix)) {
  int err = 0;
  // ZIP_TRUNCATE lets libzip write over the empty file create_unique_file has just made.
  archive_ = zip_open(tmp_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!archive_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    remove_quietly(tmp_);
    throw std::runtime_error("Cannot open archive '" + tmp_ + "': " + why);
  }
}

ZipWriter::~ZipWriter() { discard(); }

void ZipWriter::discard() {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
  if (!tmp_.empty()) remove_quietly(tmp_);
  tmp_.clear();
}

void ZipWriter::fail(const std::string& what) {
  discard();
  throw std::runtime_error(what);
}

void ZipWriter::add_file(const std::string& entry, const std::string& source_path, int level) {
  if (!archive_) throw std::runtime_error("archive already closed");
  zip_source_t* src = zip_source_file(archive_, source_path.c_str(), 0, -1);
  if (!src) throw std::runtime_error("Cannot read '" + source_path + "': " + zip_error_text(archive_));
  zip_int64_t idx = zip_file_add(archive_, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    throw std::runtime_error("Cannot add '" + entry + "': " + zip_error_text(archive_));
  }
  set_compression(archive_, idx, level);
}

void ZipWriter::add_bytes(const std::string& entry, std::string data, int level) {
  if (!archive_) throw std::runtime_error("archive already closed");
  // A list keeps each string at the same address as more are added, which the buffer source needs
  // because it points into kept until zip_close.
  const std::string& kept = buffers_.emplace_back(std::move(data));
  // The final 0 tells libzip not to free the bytes, since buffers_ owns them.
  zip_source_t* src = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  if (!src) throw std::runtime_error("Cannot add '" + entry + "': " + zip_error_text(archive_));
  zip_int64_t idx = zip_file_add(archive_, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    throw std::runtime_error("Cannot add '" + entry + "': " + zip_error_text(archive_));
  }
  set_compression(archive_, idx, level);
}

void ZipWriter::add_directory(const std::string& entry) {
  if (!archive_) throw std::runtime_error("archive already closed");
  if (zip_dir_add(archive_, entry.c_str(), ZIP_FL_ENC_UTF_8) < 0)
    throw std::runtime_error("Cannot add '" + entry + "': " + zip_error_text(archive_));
}

void ZipWriter::commit(const std::string& target) {
  if (!archive_) throw std::runtime_error("archive already closed");
  // An archive without entries is written by libzip as no file at all; keep an empty one.
  if (zip_close(archive_) != 0) fail("Cannot write archive: " + zip_error_text(archive_));
  archive_ = nullptr;
  buffers_.clear();
  try {
    // The record written is 4 signature bytes plus 18 zero bytes, 22 in all.
    if (!file_exists(tmp_)) atomic_write(tmp_, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    commit_file(tmp_, target);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // With tmp_ empty, the destructor's discard no longer touches that path.
  tmp_.clear();
}

std::string guard_reserved_device_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string head = to_lower(name.substr(0, dot));
  // Windows also ignores trailing spaces of the reserved part.
  while (!head.empty() && head.back() == ' ') head.pop_back();
  bool reserved = head == "con" || head == "prn" || head == "aux" || head == "nul";
  // Only a fourth character from 1 to 9 counts: "COM3.log" gives head "com3" and becomes
  // "COM3_.log", while "com0" and "console" are left alone.
  if (!reserved && head.size() == 4 && (head.rfind("com", 0) == 0 || head.rfind("lpt", 0) == 0))
    reserved = head[3] >= '1' && head[3] <= '9';
  if (!reserved) return std::string(name);
  size_t cut = dot == std::string_view::npos ? name.size() : dot;
  return std::string(name.substr(0, cut)) + "_" + std::string(name.substr(cut));
}

}  // namespace wrenly::util
