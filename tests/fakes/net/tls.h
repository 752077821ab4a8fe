#pragma once

// A self-signed certificate for 127.0.0.1 and localhost, made at test time with OpenSSL's API
// (no key is ever committed), and the server side of TLS over an accepted socket.

#include <filesystem>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tuvel_test::net {

class TlsServerContext {
 public:
  // Makes a fresh key and certificate; the certificate's PEM file is written under `folder`.
  explicit TlsServerContext(const std::filesystem::path& folder);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  SSL_CTX* get() const { return ctx_; }
  const std::filesystem::path& certificate_file() const { return certificate_file_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  std::filesystem::path certificate_file_;
};

}  // namespace tuvel_test::net
