/*
 * Turns what Linux reports about the machine into a ClientId. The two read functions wrap the
 * system calls and report failure as an empty optional, so client_id_from needs no system access:
 * it picks one identity text and hashes it. get_client_id joins the three.
 */
#include "library/account/client_id.h"

#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "library/util/digest.h"

namespace tuvel_library {
namespace {

constexpr std::size_t kAddressBytes = 6;

// The size test has to come first, because the search reads six bytes without looking at the
// length. An all-zero address, such as the loopback interface reports, is refused.
bool qualifies(const NetworkAdapter& adapter) {
  if (adapter.hardware_address.size() < kAddressBytes) return false;
  return std::any_of(adapter.hardware_address.begin(),
                     adapter.hardware_address.begin() + kAddressBytes,
                     [](std::uint8_t b) { return b != 0; });
}

std::string address_text(const std::vector<std::uint8_t>& address) {
  std::string out;
  for (std::size_t i = 0; i < kAddressBytes; ++i) {
    if (i > 0) out += ':';
    out += fmt::format("{:02X}", address[i]);
  }
  return out;
}

}  // namespace

ClientId client_id_from(std::optional<std::string> host_name,
                        std::optional<std::vector<NetworkAdapter>> adapters) {
  std::string hostname = host_name.value_or("local");
  std::string identity = hostname;
  if (adapters) {
    std::sort(adapters->begin(), adapters->end(), [](const auto& a, const auto& b) {
      return std::tie(a.index, a.name) < std::tie(b.index, b.name);
    });
    // The search relies on the sort above. With eth0 at index 2 and lo at index 1, lo is tried
    // first, fails on its zero address, and eth0 supplies the identity.
    auto first = std::find_if(adapters->begin(), adapters->end(), qualifies);
    if (first != adapters->end()) identity = address_text(first->hardware_address);
  }
  return ClientId{util::sha1_hex(identity), std::move(hostname)};
}

std::optional<std::string> read_host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size()) != 0) return std::nullopt;
  // POSIX lets gethostname leave a truncated name without a terminator, so one is forced before
  // the buffer is read as a C string.
  name.back() = '\0';
  std::string out(name.data());
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<NetworkAdapter>> read_network_adapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<NetworkAdapter> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs lists an interface once per address family, and ifa_addr may be null; the
    // AF_PACKET entry is the one that holds the hardware address.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // sll_halen is clamped to the size of the sll_addr array, so the copy below stays inside it.
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof(link->sll_addr));
    out.push_back(NetworkAdapter{
        .name = a->ifa_name != nullptr ? a->ifa_name : "",
        .index = static_cast<unsigned>(link->sll_ifindex),
        .hardware_address = std::vector<std::uint8_t>(link->sll_addr, link->sll_addr + length)});
  }
  ::freeifaddrs(list);
  return out;
}

ClientId get_client_id() { return client_id_from(read_host_name(), read_network_adapters()); }

}  // namespace tuvel_library
