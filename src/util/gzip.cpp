/*
 * Packs and unpacks whole gzip streams in memory through zlib's deflate and inflate. Input is
 * handed to zlib in slices of at most 2^30 bytes because zlib counts in uInt. gzip sizes its
 * output from deflateBound and grows it by CHUNK whenever less than a chunk is free. gunzip grows
 * its output by one CHUNK before each inflate call. Once a stream has started, both end it before
 * returning or throwing.
 */
#include "util/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace wrenly::util {

namespace {

// windowBits 15 (the largest window) plus 16: a gzip header and trailer instead of zlib's.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
// The least free output space gzip keeps before each deflate call, and the amount gunzip adds
// before each inflate call.
constexpr size_t CHUNK = 64 * 1024;

// zlib counts in uInt: feed larger inputs in steps it can hold.
uInt step_of(size_t left) { return static_cast<uInt>(std::min<size_t>(left, 1u << 30)); }

}  // namespace

std::string gzip(std::string_view bytes, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, GZIP_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: zlib could not start");
  std::string out;
  // deflateBound is the worst-case packed size of the whole input, so the buffer rarely has to
  // grow after this.
  out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  size_t in_left = bytes.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && in_left > 0) {
      z.avail_in = step_of(in_left);
      in_left -= z.avail_in;
    }
    // A resize may move the buffer, so next_out is recomputed from total_out on every pass.
    if (out.size() - z.total_out < CHUNK) out.resize(out.size() + CHUNK);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = step_of(out.size() - z.total_out);
    // Z_FINISH is asked for only once the last slice has been handed over. Z_BUF_ERROR only means
    // no progress was possible in this call, so the loop grows the buffer and tries again.
    rc = deflate(&z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("gzip: zlib failed");
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::optional<std::string> gunzip(std::string_view packed) {
  z_stream z{};
  if (inflateInit2(&z, GZIP_WINDOW_BITS) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  size_t in_left = packed.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // Running out of input before Z_STREAM_END means the stream was cut short, and the result is
      // nullopt.
      if (in_left == 0) break;  // the stream ends early
      z.avail_in = step_of(in_left);
      in_left -= z.avail_in;
    }
    out.resize(z.total_out + CHUNK);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(CHUNK);
    rc = inflate(&z, Z_NO_FLUSH);
    // Any other zlib code, such as corrupt data or lack of memory, stops the loop and gives
    // nullopt.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  // Bytes left after the end of the first member, such as a second concatenated member, also make
  // the result nullopt.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && in_left == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace wrenly::util
