#pragma once

// The sending side of the sync channel for tests: connected or not, refusing or keeping what it is
// sent.

#include <expected>
#include <vector>

#include "library/sync/jobs/hashtree.h"

namespace tuvel_library::testing {

class FakeChannel : public jobs::hashtree::ServerChannel {
 public:
  bool is_connected() const override { return connected; }
  std::expected<void, error::Error> send(ws::protocol::Message message) const override {
    if (refuse) return std::unexpected(error::Error::send("closed"));
    sent.push_back(std::move(message));
    return {};
  }
  bool connected = true;
  bool refuse = false;
  mutable std::vector<ws::protocol::Message> sent;
};

}  // namespace tuvel_library::testing
