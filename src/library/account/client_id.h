#pragma once

// The name of this machine for the sync server: a SHA-1 over the first real network hardware
// address (or, failing that, the host name), so the server sees a stable token, not the address.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tuvel_library {

struct ClientId {
  std::string addr;      // 40 lower-case hexadecimal digits
  std::string hostname;  // "local" when it cannot be read

  bool operator==(const ClientId&) const = default;
};

struct NetworkAdapter {
  std::string name;
  unsigned index = 0;  // the system's interface index
  std::vector<std::uint8_t> hardware_address;

  bool operator==(const NetworkAdapter&) const = default;
};

// From what the system reported: the adapters are taken by interface index (then name), so the
// answer does not depend on the order the system lists them in; the first whose hardware address
// has six leading bytes that are not all zero names the machine, as "00:1A:2B:3C:4D:5E". No
// adapter list, or no such adapter: the host name ("local" when there is none).
ClientId client_id_from(std::optional<std::string> host_name,
                        std::optional<std::vector<NetworkAdapter>> adapters);

// The system's host name, or none when it cannot be read.
std::optional<std::string> read_host_name();
// The system's adapters with their link-layer addresses, or none when the list cannot be read.
std::optional<std::vector<NetworkAdapter>> read_network_adapters();

// `client_id_from` of this machine; never fails.
ClientId get_client_id();

}  // namespace tuvel_library
