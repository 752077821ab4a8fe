// The DNS reply reader on arbitrary bytes, and the query writer against it. The first byte picks
// the path, the next two are the message id. A reply: no input may crash or read outside its
// bytes, and an address found must be the data of an A record in them. A host name: a query
// written for it spells the name back label by label, is no answer itself, and made into an
// answer with one A record it gives that record's address for its own id only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nuvolk/dns/query.h"

namespace dns = tuvel_nuvolk::dns;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// The name of a query written by `encode_query`, dotted, without the root.
std::string query_name(std::string_view query) {
  std::string name;
  for (std::size_t at = 12; at < query.size() && query[at] != '\0';) {
    const auto len = static_cast<std::uint8_t>(query[at]);
    if (!name.empty()) name += '.';
    name += query.substr(at + 1, len);
    at += 1 + len;
  }
  return name;
}

void host(std::uint16_t id, std::string_view host_name) {
  const auto query = dns::encode_query(id, host_name);
  if (!query) return;
  check(query->size() == 12 + host_name.size() + 2 + 4);
  check(query_name(*query) == host_name);
  check(!dns::first_a_record(*query, id));

  const dns::Ipv4Addr addr{{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 7,
                            static_cast<std::uint8_t>(host_name.size())}};
  std::string reply = *query;
  reply[2] = static_cast<char>(reply[2] | 0x80);  // an answer
  reply[7] = 1;                                   // one record
  put16(reply, 0xc00c);                           // the question's name
  put16(reply, 1);                                // A
  put16(reply, 1);                                // IN
  reply.append("\0\0\1\0", 4);                    // time to live
  put16(reply, 4);
  for (std::uint8_t octet : addr.octets) reply += static_cast<char>(octet);
  check(dns::first_a_record(reply, id) == addr);
  check(!dns::first_a_record(reply, static_cast<std::uint16_t>(id + 1)));
  check(!dns::first_a_record(std::string_view(reply).substr(0, reply.size() - 1), id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto id = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  if (data[0] % 2 == 1) {
    host(id, bytes);
    return 0;
  }
  if (const auto addr = dns::first_a_record(bytes, id)) {
    const std::string octets(reinterpret_cast<const char*>(addr->octets.data()), 4);
    check(bytes.find(octets, 12) != std::string_view::npos);
    check(!addr->to_string().empty());
  }
  return 0;
}
