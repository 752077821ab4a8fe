/*
 * Keeps a hash tree over the fake service's objects and answers requests for its buckets and
 * segments. live_leaves reads the objects into leaves, absorb or take merges them into the stored
 * ones with the time of the change, and upper builds the hashes above when they are next asked
 * for. follow does this for the whole tree, on the service's notice and before a request is
 * answered; repair does it for named leaves. mutex_ guards the leaves, the cached upper hashes and
 * the push hook, which is called after the lock is released.
 */
#include "fakes/service/sync_server.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "fakes/service/fake_service_api.h"  // json_reply, refusal
#include "fakes/service/form.h"
#include "fakes/service/ws_endpoint.h"

namespace tuvel_test::service {
namespace {

using json = nlohmann::json;

constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kSegments = kWidth * kWidth;
const std::string kTombstone(20, '\0');

// Gives the 20 raw bytes of the digest, not text; hex is applied only where a hash leaves the
// server.
std::string sha1(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// r must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 13 and 15.
std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// MurmurHash3, x86 32-bit.
std::uint32_t murmur3(std::string_view key, std::uint32_t seed) {
  const auto* data = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t blocks = key.size() / 4;
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  std::uint32_t h = seed;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Put together lowest byte first, so the result does not depend on the machine's byte order.
    // The casts come before the shifts to keep a high byte out of the sign bit of an int.
    std::uint32_t k = static_cast<std::uint32_t>(data[4 * i]) |
                      static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                      static_cast<std::uint32_t>(data[4 * i + 2]) << 16 |
                      static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const unsigned char* tail = data + blocks * 4;
  std::uint32_t k = 0;
  // The cases fall through so that each leftover byte is folded in before the mixing in case 1. A
  // 10-byte leaf id has two blocks and enters at case 2.
  switch (key.size() & 3) {
    case 3:
      k ^= static_cast<std::uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<std::uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<std::uint32_t>(key.size());
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// The highest byte comes first, so the byte order of the map is the order of kind, then id, for
// ids that are not negative. Kind 1 with id 258 gives 00 01, six zero bytes, 01 02.
std::string leaf_id(std::uint16_t kind, std::int64_t id) {
  std::string out(10, '\0');
  out[0] = static_cast<char>(kind >> 8);
  out[1] = static_cast<char>(kind & 0xff);
  const auto bits = static_cast<std::uint64_t>(id);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
  return out;
}

std::string hex(std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // The end is checked as well because from_chars stops quietly at the first odd character: "1g"
    // would otherwise pass as 1.
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

std::uint32_t segment_of(const std::string& id) { return murmur3(id, 0) % kSegments; }

std::string or_empty(const std::optional<std::string>& text) { return text.value_or(""); }

std::string pin_hash(const Pin& p) {
  std::string tags;
  // The bar goes between tags, not after the last: "a" and "b" give "a|b". A missing link or text
  // adds the same nothing as an empty one, so going from one to the other changes no hash.
  for (std::size_t i = 0; i < p.tags.size(); ++i) tags += (i ? "|" : "") + p.tags[i];
  return sha1(std::to_string(p.board_id) + or_empty(p.link) + or_empty(p.raw_text) + tags);
}

std::string board_hash(const Board& b) {
  return sha1(b.title + or_empty(b.description) +
              (b.cover_pin_id ? std::to_string(*b.cover_pin_id) : "") +
              std::to_string(b.is_private));
}

std::string collection_hash(const Collection& c) {
  return sha1(c.title + c.description + std::to_string(c.seq));
}

// The leaf ids a repair_hash_tree message lists; what is not a list of texts names none.
std::vector<std::string> repair_leaves(const std::string& text) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // ends at the check below.
  const json message = json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!message.is_object() || !message.contains("leaves") || !message["leaves"].is_array()) {
    return out;
  }
  for (const json& leaf : message["leaves"]) {
    if (leaf.is_string()) out.push_back(leaf.get<std::string>());
  }
  return out;
}

std::optional<std::uint32_t> number(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The whole text must be one number that fits 32 bits: "12x", "-1", "" and "4294967296" give
  // none.
  if (ec != std::errc() || end != text->data() + text->size() || text->empty()) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

FakeSyncServer::FakeSyncServer(FakeService& service)
    : service_(service), push_([&service] { service.ws().push_logged_in(R"({"type":"sync"})"); }) {
  {
    std::lock_guard lock(mutex_);
    followed_ = service_.changes();
    // Goes into an empty map, so each leaf gets the time now. The result is dropped: the starting
    // state calls no push.
    absorb(live_leaves(), service_.now());
  }
  // Objects a test adds directly are taken in by the next request at the latest.
  service_.serve_hashtree([this](const net::ReceivedRequest& r) {
    follow();
    return answer(r);
  });
  service_.on_objects_changed([this] { follow(); });
  service_.ws().on_message([this](const WsMessage& m) {
    if (m.type == "repair_hash_tree") repair(repair_leaves(m.text));
  });
}

FakeSyncServer::~FakeSyncServer() {
  // The three hooks hold this, so they are taken back before the members go.
  service_.ws().on_message({});
  service_.on_objects_changed({});
  service_.serve_hashtree({});
}

FakeSyncServer::Leaves FakeSyncServer::live_leaves() const {
  Leaves out;
  // Leaf ids sort by kind, then id: each map is walked in the leaves' own order, so every leaf
  // goes in at the end.
  service_.read_objects([&](const auto& boards, const auto& pins, const auto& collections) {
    for (const auto& [id, p] : pins)
      out.emplace_hint(out.end(), leaf_id(0, id), Leaf{pin_hash(p), 0});
    for (const auto& [id, b] : boards) {
      if (b.is_private == 2) continue;  // the default board stays off the tree
      out.emplace_hint(out.end(), leaf_id(1, id), Leaf{board_hash(b), 0});
    }
    for (const auto& [id, c] : collections) {
      out.emplace_hint(out.end(), leaf_id(2, id), Leaf{collection_hash(c), 0});
    }
  });
  return out;
}

// Needs mutex_ held, as take does. Times in live are ignored; an unchanged leaf keeps its old one.
bool FakeSyncServer::absorb(const Leaves& live, std::int64_t now) {
  // Both maps in id order, side by side: a leaf that is new, changed or gone (a tombstone) takes
  // the time now; one never known that is gone stays unknown.
  bool changed = false;
  auto l = live.begin();
  auto k = leaves_.begin();
  while (l != live.end() || k != leaves_.end()) {
    if (k == leaves_.end() || (l != live.end() && l->first < k->first)) {
      // The new leaf goes in just before k, which stays valid, as map iterators do across an
      // insert.
      leaves_.emplace_hint(k, l->first, Leaf{l->second.hash, now});
      changed = true;
      ++l;
    } else if (l == live.end() || k->first < l->first) {
      // An object already gone keeps the time at which it went; stamping it again would report a
      // change on each pass.
      if (k->second.hash != kTombstone) {
        k->second = Leaf{kTombstone, now};
        changed = true;
      }
      ++k;
    } else {
      if (k->second.hash != l->second.hash) {
        k->second = Leaf{l->second.hash, now};
        changed = true;
      }
      ++l;
      ++k;
    }
  }
  // The cached hashes are made from leaves_, so they must go whenever a leaf changes.
  if (changed) upper_.reset();
  return changed;
}

bool FakeSyncServer::take(const std::string& id, const Leaves& live, std::int64_t now) {
  auto there = live.find(id);
  const std::string hash = there == live.end() ? kTombstone : there->second.hash;
  auto it = leaves_.find(id);
  if (it == leaves_.end() && hash == kTombstone) return false;  // never known
  if (it != leaves_.end() && it->second.hash == hash) return false;
  leaves_[id] = Leaf{hash, now};
  upper_.reset();
  return true;
}

void FakeSyncServer::follow() {
  std::function<void()> push;
  {
    std::lock_guard lock(mutex_);
    // followed_ is left alone while lagging, so the missed changes still show as a difference when
    // catch_up calls again.
    if (lagging_) return;
    // Counted before the objects are read: a change counted later is followed again.
    const std::uint64_t changes = service_.changes();
    if (changes == followed_) return;
    followed_ = changes;
    if (absorb(live_leaves(), service_.now())) push = push_;
  }
  // Called with the lock released: the hook may come back to this object, and mutex_ cannot be
  // locked twice by one thread.
  if (push) push();
}

void FakeSyncServer::set_lagging(bool on) {
  std::lock_guard lock(mutex_);
  lagging_ = on;
}

void FakeSyncServer::catch_up() {
  // The lag has to end first, or follow would return at once.
  set_lagging(false);
  follow();
}

void FakeSyncServer::repair(const std::vector<std::string>& leaf_ids) {
  std::function<void()> push;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = service_.now();
    // One reading of the objects serves the whole list. followed_ does not move, so a later follow
    // still takes in the leaves not named here.
    const Leaves live = live_leaves();
    bool changed = false;
    for (const std::string& text : leaf_ids) {
      // take stands to the left of the "or" so that it runs for each id; the other way round, the
      // first change would stop the rest. An id that is not 20 hexadecimal digits is passed over.
      if (auto id = unhex(text); id && id->size() == 10) changed = take(*id, live, now) || changed;
    }
    if (changed) push = push_;
  }
  if (push) push();
}

void FakeSyncServer::on_change(std::function<void()> push) {
  std::lock_guard lock(mutex_);
  push_ = std::move(push);
}

std::optional<FakeSyncServer::Leaf> FakeSyncServer::leaf(std::uint16_t kind,
                                                         std::int64_t service_id) const {
  std::lock_guard lock(mutex_);
  auto it = leaves_.find(leaf_id(kind, service_id));
  if (it == leaves_.end()) return std::nullopt;
  return it->second;
}

// Needs mutex_ held for as long as the reference is used, since a changed leaf destroys what it
// refers to.
const FakeSyncServer::Upper& FakeSyncServer::upper() const {
  if (upper_) return *upper_;
  // A segment with no leaf keeps an empty string and so gets the SHA-1 of nothing; there are 1024
  // segment hashes however few leaves exist.
  std::vector<std::string> concatenated(kSegments);
  for (const auto& [id, leaf] : leaves_) concatenated[segment_of(id)] += leaf.hash;  // id order
  Upper out;
  out.segments.reserve(kSegments);
  for (const std::string& bytes : concatenated) out.segments.push_back(sha1(bytes));
  std::string joined;
  for (std::uint32_t b = 0; b < kWidth; ++b) {
    std::string nodes;
    // Bucket b covers the segments from b * 32 to b * 32 + 31: bucket 2 takes 64 to 95.
    for (std::uint32_t n = 0; n < kWidth; ++n) nodes += out.segments[b * kWidth + n];
    out.level1.push_back(sha1(nodes));
    joined += out.level1.back();
  }
  out.root = sha1(joined);
  return upper_.emplace(std::move(out));
}

std::string FakeSyncServer::root() const {
  std::lock_guard lock(mutex_);
  if (leaves_.empty()) return "";
  return hex(upper().root);
}

net::Reply FakeSyncServer::answer(const net::ReceivedRequest& r) const {
  const net::Fields query = parse_form(r.query);
  const auto user = number(field(query, "user_id"));
  if (r.method != "GET" || !user || *user != service_.account().user_id) {
    // Errors of this kind go out with status 200, and the client has to look for the error field
    // in the body.
    return json_reply(200, {{"error", "unknown user"}});
  }
  std::lock_guard lock(mutex_);
  if (r.path == "/hashtree/segment") {
    const auto segment = number(field(query, "segment"));
    if (!segment || *segment >= kSegments) return json_reply(200, {{"error", "bad segment"}});
    json nodes = json::array();
    // Tombstones are listed too, with 40 zeros as their hash, so a client can learn of a deletion.
    for (const auto& [id, leaf] : leaves_) {
      if (segment_of(id) != *segment) continue;
      nodes.push_back({{"id", hex(id)}, {"ts", leaf.ts}, {"hash", hex(leaf.hash)}});
    }
    return json_reply(200, {{"segment", *segment}, {"nodes", nodes}});
  }
  if (r.path != "/hashtree/buckets") return refusal(404, "Not found");
  const auto level = number(field(query, "level"));
  if (!level || *level > 2) return json_reply(200, {{"error", "bad level"}});
  const Upper& tree = upper();
  json buckets = json::object();
  // The query may name several buckets, one "buckets" pair each, so the pairs are walked here
  // instead of asking field, which stops at the first.
  for (const auto& [key, value] : query) {
    if (key != "buckets") continue;
    const auto b = number(&value);
    if (!b) return json_reply(200, {{"error", "bad bucket"}});
    json hashes = json::array();
    if (*level == 0 && *b == 0) {
      if (!leaves_.empty()) hashes.push_back(hex(tree.root));
    } else if (*level == 1 && *b == 0) {
      // An empty tree gives empty lists on levels 0 and 1, while level 2 still gives the hashes of
      // its empty segments.
      if (!leaves_.empty()) {
        for (const std::string& h : tree.level1) hashes.push_back(hex(h));
      }
    } else if (*level == 2 && *b < kWidth) {
      for (std::uint32_t n = 0; n < kWidth; ++n) {
        hashes.push_back(hex(tree.segments[*b * kWidth + n]));
      }
    } else {
      // A number beyond the level's buckets is left out of the reply; text that is no number fails
      // the whole request above.
      continue;
    }
    buckets[std::to_string(*b)] = hashes;
  }
  return json_reply(200, {{"level", *level}, {"buckets", buckets}});
}

}  // namespace tuvel_test::service
