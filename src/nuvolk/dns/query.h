#pragma once

// One DNS question of type A, class IN, over UDP to one server, and the reading of its answer
// (the messages of RFC 1035). Written by hand: the system asks one server once and waits once,
// with no retry and no TCP, which is all a general resolver library's machinery would be set to.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::dns {

struct Ipv4Addr {
  std::array<std::uint8_t, 4> octets{};

  // Dotted decimal: "192.0.2.1".
  std::string to_string() const;
  bool operator==(const Ipv4Addr&) const = default;
};

// The query message for `host` followed by "." with the message id `id`; none when the host is
// no DNS name: an empty label, a label over 63 octets, a name over 255 octets, a character other
// than an ASCII letter, digit, "-" or "_", or a last label that is a number (an IPv4 address:
// an IP literal is never looked up).
std::optional<std::string> encode_query(std::uint16_t id, std::string_view host);

// The data of the first A record in the answer section of `reply`, when the reply is an answer
// to message `id`; A records of the wrong size and other records (the CNAMEs of an alias chain)
// are passed over. None for a reply that cannot be read.
std::optional<Ipv4Addr> first_a_record(std::string_view reply, std::uint16_t id);

// One query for `host` to `server` (an IPv4 address, or an IPv6 address in brackets, optionally
// followed by ":" and a port; port 53 otherwise), waiting at most `limit` for the answer. Every
// failure gives none.
std::optional<Ipv4Addr> do_resolve_host(std::string_view host, std::string_view server,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tuvel_nuvolk::dns
