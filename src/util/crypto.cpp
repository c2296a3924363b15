/*
 * Builds the hex and UUID helpers on the platform's Digest and random_bytes. digest feeds the
 * whole input to one Digest and finishes it, and the *_hex forms hex-encode that raw result. The
 * UUID functions overwrite the version and variant bits of 16 raw bytes before encoding.
 */
#include "util/crypto.h"

#include "util/text.h"

namespace wrenly::util {

std::string digest(DigestKind kind, std::string_view data) {
  Digest d(kind);
  d.update(data);
  return d.finish();
}

std::string md5_hex(std::string_view data) { return hex_encode(digest(DigestKind::Md5, data)); }
std::string sha1_hex(std::string_view data) { return hex_encode(digest(DigestKind::Sha1, data)); }
std::string sha256_hex(std::string_view data) { return hex_encode(digest(DigestKind::Sha256, data)); }
std::string sha1_raw(std::string_view data) { return digest(DigestKind::Sha1, data); }

std::string random_hex(size_t n_bytes) { return hex_encode(random_bytes(n_bytes)); }

std::string uuid4_hex() {
  std::string b = random_bytes(16);
  // The high nibble of byte 6 becomes 4 (the version) and the top two bits of byte 8 become binary
  // 10 (the variant); the other 122 bits stay random.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return hex_encode(b);
}

std::string uuid5_hex(std::string_view namespace_bytes, std::string_view name) {
  std::string input(namespace_bytes);
  input.append(name);
  // Only the first 16 of SHA-1's 20 bytes are kept, and nibble 5 marks the version as name-based.
  std::string h = sha1_raw(input).substr(0, 16);
  h[6] = static_cast<char>((h[6] & 0x0F) | 0x50);
  h[8] = static_cast<char>((h[8] & 0x3F) | 0x80);
  return hex_encode(h);
}

std::string uuid_namespace_url() {
  // 6ba7b811-9dad-11d1-80b4-00c04fd430c8
  static const unsigned char ns[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  return std::string(reinterpret_cast<const char*>(ns), 16);
}

std::string uuid_dashed(std::string_view h) {
  // Input of any other length comes back unchanged, so an id that is already dashed passes
  // through.
  if (h.size() != 32) return std::string(h);
  return std::string(h.substr(0, 8)) + "-" + std::string(h.substr(8, 4)) + "-" + std::string(h.substr(12, 4)) +
         "-" + std::string(h.substr(16, 4)) + "-" + std::string(h.substr(20));
}

}  // namespace wrenly::util
