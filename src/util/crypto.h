// Digests, random bytes and UUIDs. The digests and the random source are the system's: OpenSSL's
// libcrypto on POSIX (crypto_posix.cpp), CNG on Windows (crypto_win.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wrenly::util {

enum class DigestKind { Md5, Sha1, Sha256 };

// A digest fed in pieces. Throws std::runtime_error when the system cannot provide it.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(std::string_view data);
  // The raw digest; the object is spent afterwards.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The raw digest of data in one call.
std::string digest(DigestKind kind, std::string_view data);

std::string md5_hex(std::string_view data);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha1_raw(std::string_view data);

// Bytes from the operating system's cryptographic random source; throws when it fails.
std::string random_bytes(size_t n);
std::string random_hex(size_t n_bytes);

// Version-4 UUID as 32 lowercase hex digits (no dashes).
std::string uuid4_hex();
// Version-5 (SHA-1, name-based) UUID of name in a namespace given as 16 raw bytes; 32 hex digits.
std::string uuid5_hex(std::string_view namespace_bytes, std::string_view name);
// The RFC 4122 URL namespace, 16 raw bytes.
std::string uuid_namespace_url();
// 32 hex digits in the 8-4-4-4-12 form.
std::string uuid_dashed(std::string_view hex32);

}  // namespace wrenly::util
