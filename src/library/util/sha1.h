#pragma once

// SHA-1 digests as raw bytes, fed piece by piece.

#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's digest context

namespace tuvel_library::util {

inline constexpr std::size_t kSha1Length = 20;

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(std::string_view bytes);
  // The 20 digest bytes; the digest then starts again from empty input.
  std::string finish();

 private:
  evp_md_ctx_st* ctx_;
};

// The 20 digest bytes of `bytes`.
std::string sha1(std::string_view bytes);

}  // namespace tuvel_library::util
