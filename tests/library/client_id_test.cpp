/*
 * Checks how a machine's identifier is made from its host name and its network adapters. Hand-made
 * adapter lists go through client_id_from and are compared with known digests; the last test asks
 * the real machine, where only the form and the repeatability of the result can be checked.
 */
#include "library/account/client_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tuvel_library {
namespace {

// SHA-1 of "00:1A:2B:3C:4D:5E", "box" and "local".
constexpr const char* kRealAdapter = "7eea0b498f9cc0f7fc6b3eff0aab3fa973a5e491";
constexpr const char* kHostBox = "c7d8a6d722a1ec9a16fae165177c418d4fd63175";
constexpr const char* kLocal = "939bb46a04c3640c8c427e92b1b557e882e2d2a0";

NetworkAdapter adapter(std::string name, unsigned index, std::vector<std::uint8_t> address) {
  return NetworkAdapter{std::move(name), index, std::move(address)};
}

const NetworkAdapter kLoopback = adapter("lo", 1, {0, 0, 0, 0, 0, 0});
const NetworkAdapter kReal = adapter("eth0", 2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
const NetworkAdapter kLater = adapter("wlan0", 3, {0x02, 0, 0, 0, 0, 0x01});

// The digest is taken over the chosen adapter's address, written as upper-case hex pairs joined by
// colons, or over the host name when no adapter qualifies.
TEST(ClientIdTest, NamesTheMachineByItsFirstRealAdapter) {
  struct Case {
    std::string what;
    std::optional<std::vector<NetworkAdapter>> adapters;
    std::string addr;
  };
  // The lowest index wins, not the place in the list: kReal (2) beats kLater (3) although kLater
  // comes first in the second case. An address with fewer than six bytes is skipped, and so is one
  // whose first six are zero: "x" fails despite its trailing 9, 9.
  for (const Case& c : std::vector<Case>{
           {"all-zero address skipped", std::vector{kLoopback, kReal, kLater}, kRealAdapter},
           {"listed in another order", std::vector{kLater, kReal, kLoopback}, kRealAdapter},
           {"short or missing addresses skipped",
            std::vector{adapter("tun0", 0, {}), adapter("ib0", 0, {1, 2, 3, 4}), kReal},
            kRealAdapter},
           {"only the first six bytes count",
            std::vector{adapter("x", 1, {0, 0, 0, 0, 0, 0, 9, 9}),
                        adapter("y", 2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0xFF, 0xFF})},
            kRealAdapter},
           {"no real adapter", std::vector{kLoopback}, kHostBox},
           {"no adapters", std::vector<NetworkAdapter>{}, kHostBox},
           {"list unreadable", std::nullopt, kHostBox},
       }) {
    const ClientId id = client_id_from("box", c.adapters);
    EXPECT_EQ(id.addr, c.addr) << c.what;
    EXPECT_EQ(id.hostname, "box") << c.what;
  }
}

TEST(ClientIdTest, WithoutAHostNameItIsLocal) {
  EXPECT_EQ(client_id_from(std::nullopt, std::nullopt), (ClientId{kLocal, "local"}));
  // The adapter still decides the digest; only the host name falls back to "local".
  EXPECT_EQ(client_id_from(std::nullopt, std::vector{kReal}), (ClientId{kRealAdapter, "local"}));
}

TEST(ClientIdTest, ThisMachineGetsAStableDigest) {
  const ClientId id = get_client_id();
  // SHA-1 gives 20 bytes, written as two hex digits each.
  EXPECT_EQ(id.addr.size(), 40u);
  EXPECT_TRUE(std::all_of(id.addr.begin(), id.addr.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_FALSE(id.hostname.empty());
  EXPECT_EQ(get_client_id(), id);
}

}  // namespace
}  // namespace tuvel_library
