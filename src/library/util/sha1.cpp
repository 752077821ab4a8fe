/*
 * Computes SHA-1 through OpenSSL's EVP interface, either in one call or piece by piece through a
 * context that the Sha1 object owns from construction to destruction. Finishing a digest starts
 * the context again, so one object can serve a series of digests. Failures go to panic, so callers
 * have no error value to check.
 */
#include "library/util/sha1.h"

#include <openssl/evp.h>

#include "base/panic.h"

namespace tuvel_library::util {
namespace {

// Fetched once: an implicit fetch per digest costs more than hashing a leaf.
const EVP_MD* sha1_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (md == nullptr) tuvel_base::panic("SHA-1 is not available");
  return md;
}

}  // namespace

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, sha1_md(), nullptr) != 1) {
    // Freeing a null context does nothing, so this serves both failures.
    EVP_MD_CTX_free(ctx_);
    tuvel_base::panic("SHA-1 digest failed");
  }
}

Sha1::~Sha1() { EVP_MD_CTX_free(ctx_); }

void Sha1::update(std::string_view bytes) {
  // An empty view may carry a null data pointer.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    tuvel_base::panic("SHA-1 digest failed");
  }
}

std::string Sha1::finish() {
  std::string out(kSha1Length, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != kSha1Length || EVP_DigestInit_ex(ctx_, sha1_md(), nullptr) != 1) {
    tuvel_base::panic("SHA-1 digest failed");
  }
  return out;
}

std::string sha1(std::string_view bytes) {
  std::string out(kSha1Length, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                 sha1_md(), nullptr) != 1 ||
      length != kSha1Length) {
    tuvel_base::panic("SHA-1 digest failed");
  }
  return out;
}

}  // namespace tuvel_library::util
