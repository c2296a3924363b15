// gzip streams (RFC 1952) in memory, for answers the page unpacks itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly::util {

// Deflate levels for gzip(): the fast one suits an answer packed on every request.
inline constexpr int GZIP_LEVEL_FAST = 1;

// The bytes as one gzip member. Throws std::runtime_error when zlib fails (out of memory).
std::string gzip(std::string_view bytes, int level = GZIP_LEVEL_FAST);
// The bytes of a gzip stream; nullopt when the stream is damaged or incomplete.
std::optional<std::string> gunzip(std::string_view packed);

}  // namespace wrenly::util
