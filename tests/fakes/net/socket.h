#pragma once

// Small POSIX socket pieces shared by the network fakes. Everything listens on and connects to
// 127.0.0.1 only: no fake ever sends traffic off this machine.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tuvel_test::net {

// A TCP listener on 127.0.0.1 at a free port.
int listen_loopback(std::uint16_t& port);
// A UDP socket bound to 127.0.0.1 at a free port.
int bind_udp_loopback(std::uint16_t& port);
// A TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);
// A port on 127.0.0.1 that nothing listens on (connections to it are refused).
std::uint16_t closed_port();
// True for "127.0.0.1" and "localhost": the only hosts the proxies connect to.
bool is_loopback_host(std::string_view host);

bool write_all(int fd, std::string_view data);

// Copies bytes both ways until either side closes or `stop` reads true.
void relay(int a, int b, const std::atomic<bool>& stop);

}  // namespace tuvel_test::net
