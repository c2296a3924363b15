// Digests and random bytes from Windows' CNG (bcrypt).
#include "util/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

namespace wrenly::util {

namespace {
// NTSTATUS values with the high bit clear, which are success and informational codes, count as
// success.
bool ok(NTSTATUS status) { return status >= 0; }

// Formats the status as eight hex digits after the API name, so each thrown message names the call
// that failed.
std::string failure(const char* what, NTSTATUS status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(status));
  return std::string(what) + " failed with status " + buf;
}

const wchar_t* algorithm_id(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return BCRYPT_MD5_ALGORITHM;
    case DigestKind::Sha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestKind::Sha256:
      return BCRYPT_SHA256_ALGORITHM;
  }
  return nullptr;
}
}  // namespace

// Releases the hash before the provider it came from; either handle may still be null when the
// constructor threw part way.
struct Digest::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Digest size in bytes as reported by the provider; read once in the constructor and used by
  // finish to size the output.
  ULONG length = 0;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Digest::Digest(DigestKind kind) : impl_(new Impl) {
  // Each of the three steps throws with its own API name and status, leaving Impl's destructor to
  // close what was opened.
  NTSTATUS s = BCryptOpenAlgorithmProvider(&impl_->alg, algorithm_id(kind), nullptr, 0);
  if (!ok(s)) throw std::runtime_error(failure("BCryptOpenAlgorithmProvider", s));
  ULONG got = 0;
  s = BCryptGetProperty(impl_->alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&impl_->length),
                        sizeof impl_->length, &got, 0);
  if (!ok(s)) throw std::runtime_error(failure("BCryptGetProperty", s));
  // Windows 7 and later allocate the hash object themselves when given no buffer.
  s = BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0);
  if (!ok(s)) throw std::runtime_error(failure("BCryptCreateHash", s));
}

Digest::~Digest() = default;

void Digest::update(std::string_view data) {
  while (!data.empty()) {
    // Data goes in pieces of at most 2^30 bytes so each count fits the ULONG parameter; a 3 GiB
    // input takes three calls.
    ULONG n = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    NTSTATUS s = BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0);
    if (!ok(s)) throw std::runtime_error(failure("BCryptHashData", s));
    data.remove_prefix(n);
  }
}

std::string Digest::finish() {
  // The output is sized from the provider's length, for example 20 bytes for SHA-1.
  std::string out(impl_->length, '\0');
  NTSTATUS s = BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->length, 0);
  if (!ok(s)) throw std::runtime_error(failure("BCryptFinishHash", s));
  return out;
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  size_t off = 0;
  while (off < n) {
    // The same 2^30-byte chunking as update; a null algorithm handle with
    // BCRYPT_USE_SYSTEM_PREFERRED_RNG draws from the system generator.
    ULONG chunk = n - off > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n - off);
    NTSTATUS s = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + off), chunk,
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!ok(s)) throw std::runtime_error("random source unavailable (" + failure("BCryptGenRandom", s) + ")");
    off += chunk;
  }
  return out;
}

}  // namespace wrenly::util
