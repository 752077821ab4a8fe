#pragma once

// A client of the fake service over real HTTPS on 127.0.0.1, and the log written since the test
// began.

#include <string>

#include "fakes/service/fake_service.h"
#include "fakes/test_log.h"
#include "nuvolk/client/client.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_nuvolk::testing {

class ClientFixture {
 protected:
  ClientFixture() {
    tuvel_test::use_test_log();
    log_start_ = tuvel_test::test_log_text().size();
  }

  client::ClientBuilder builder(std::optional<client::Token> token = std::nullopt) {
    client::ClientBuilder b(service_.host());
    b.token(std::move(token))
        .credentials({std::string(tuvel_test::service::kClientKey),
                      std::string(tuvel_test::service::kClientSecret)})
        .transport(local_.get());
    return b;
  }
  client::Client client(std::optional<client::Token> token = std::nullopt) {
    return builder(std::move(token)).build();
  }
  // A live pair of the fake's account.
  client::Token signed_in() {
    const auto pair = service_.issue_tokens();
    return client::Token{pair.access_token, pair.refresh_token};
  }
  std::string log() const { return tuvel_test::test_log_text().substr(log_start_); }
  std::string url(std::string_view path) const { return "https://" + service_.host() + std::string(path); }

  tuvel_test::service::FakeService service_;
  LocalTransport local_;
  std::size_t log_start_ = 0;
};

}  // namespace tuvel_nuvolk::testing
