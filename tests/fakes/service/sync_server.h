#pragma once

// The fake service's sync server: the account's hash tree over the fake's own objects, answered
// under "/hashtree/" of the service's host ("/buckets" and "/segment", with a live access token).
// It is computed here apart from the library's code, from what both sides rely on: 10-byte leaf
// ids (kind, then the service id, big-endian), SHA-1 leaf hashes of the synced fields fed without
// separators (pin: board id, link, text, tags joined by "|"; board: title, description, cover pin
// id, privacy exactly as stored; collection: title, description, seq), 20 zero bytes for a
// deleted object, segments by MurmurHash3 (x86, 32-bit, seed 0) modulo 1024, segment and bucket
// hashes by SHA-1, 3 levels of 32. The account's default board is not synced, so it has no leaf.
//
// Each leaf carries the time (on the service's skewable clock) at which its hash last changed; an
// object that goes away leaves a tombstone of that time. The tree follows every change at once,
// unless it is told to lag: then it keeps its leaves until it catches up, or until a repair
// names them: the websocket message repair_hash_tree that a client sends on the service's "/ws"
// recomputes the leaves it lists, as `repair` does.
//
// Refusals ({"error": ...}), 5xx replies and time-outs come from the service's own knobs on the
// paths "/hashtree/buckets" and "/hashtree/segment".

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/service/fake_service.h"

namespace tuvel_test::service {

class FakeSyncServer {
 public:
  // Serves the service's "/hashtree/" routes and follows its changes from now on.
  explicit FakeSyncServer(FakeService& service);
  ~FakeSyncServer();
  FakeSyncServer(const FakeSyncServer&) = delete;
  FakeSyncServer& operator=(const FakeSyncServer&) = delete;

  // Lagging, the tree keeps its leaves; `catch_up` brings it up to date (and ends the lag).
  void set_lagging(bool on);
  void catch_up();
  // The leaves named (20 hexadecimal digits each) recomputed from the objects, as the websocket
  // message repair_hash_tree asks; a leaf that changes is a change of the tree.
  void repair(const std::vector<std::string>& leaf_ids);
  // Called after each change the tree takes in (a repair's too); by default {"type":"sync"} goes to
  // the service's websocket connections that have logged in, as the sync server tells its clients.
  void on_change(std::function<void()> push);

  // The root hash in hexadecimal; empty while the tree holds no leaf.
  std::string root() const;
  // The leaf of an object (kind 0 pin, 1 board, 2 collection): its hash in hexadecimal and its
  // time; none when the tree has no leaf for it.
  struct Leaf {
    std::string hash;  // 20 bytes
    std::int64_t ts = 0;
  };
  std::optional<Leaf> leaf(std::uint16_t kind, std::int64_t service_id) const;

 private:
  using Leaves = std::map<std::string, Leaf>;  // by leaf id bytes

  // The leaves the objects give now (tombstones not included).
  Leaves live_leaves() const;
  // Takes the leaf for `id` from `live` (or a tombstone when it is gone) when its hash changed.
  bool take(const std::string& id, const Leaves& live, std::int64_t now);
  // `take` for every leaf of `live` and every known one; true when a leaf changed.
  bool absorb(const Leaves& live, std::int64_t now);
  // Takes in the service's changes since the last time (nothing when it announced none).
  void follow();
  net::Reply answer(const net::ReceivedRequest& request) const;
  // The hashes above the leaves: made again after a leaf changed, kept while none does.
  struct Upper {
    std::vector<std::string> segments;  // 1024, by segment number
    std::vector<std::string> level1;    // 32
    std::string root;
  };
  const Upper& upper() const;

  FakeService& service_;
  mutable std::mutex mutex_;
  Leaves leaves_;
  mutable std::optional<Upper> upper_;
  std::uint64_t followed_ = 0;  // the service's change count last taken in
  bool lagging_ = false;
  std::function<void()> push_;
};

}  // namespace tuvel_test::service
