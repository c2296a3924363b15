// Digests and random bytes from OpenSSL's libcrypto.
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace wrenly::util {

// Owns the libcrypto context; EVP_MD_CTX_free accepts null, so an Impl whose EVP_MD_CTX_new failed
// still destroys without harm.
struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {
const EVP_MD* algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return EVP_md5();
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      return EVP_sha256();
  }
  return nullptr;
}
}  // namespace

Digest::Digest(DigestKind kind) : impl_(new Impl) {
  impl_->ctx = EVP_MD_CTX_new();
  // A null context or a failed init throws; impl_ then frees whatever was allocated.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, algorithm(kind), nullptr) != 1)
    throw std::runtime_error("digest unavailable");
}

Digest::~Digest() = default;

void Digest::update(std::string_view data) {
  // Empty pieces skip the library call.
  if (!data.empty() && EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1)
    throw std::runtime_error("digest failed");
}

std::string Digest::finish() {
  // EVP_MAX_MD_SIZE fits every digest, and len reports the real size, for example 32 for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out, &len) != 1) throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // An n of zero returns an empty string without calling RAND_bytes.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source unavailable");
  return out;
}

}  // namespace wrenly::util
