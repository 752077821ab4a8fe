/*
 * Makes a P-256 key and a certificate signed with that same key, writes the certificate alone to a
 * PEM file and loads both into an OpenSSL server context that lives as long as the object. Names,
 * dates and extensions are set before signing, because the signature covers them.
 */
#include "fakes/net/tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace tuvel_test::net {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension");
  // The certificate takes a copy, so the extension is freed here; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TlsServerContext::TlsServerContext(const std::filesystem::path& folder) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("key or certificate");
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("sign");

  certificate_file_ = folder / "fake-server.pem";
  if (FILE* f = std::fopen(certificate_file_.c_str(), "w")) {
    PEM_write_X509(f, cert);
    std::fclose(f);
  }

  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, key) != 1) {
    throw std::runtime_error("TLS context");
  }
  // The context holds its own references to both, so the local ones are released.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

}  // namespace tuvel_test::net
