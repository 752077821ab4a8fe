/*
 * Runs the Python server script as a child process, learns its port from the first line it prints
 * and hands its later lines to the caller.
 */
#include "fakes/python_ws_server.h"

#include <charconv>

namespace tuvel_test {

PythonWsServer::PythonWsServer()
    // Debian's interpreter: python3-websockets is installed for it, whatever else is on PATH.
    : child_("/usr/bin/python3", {TUVEL_TEST_INTEROP "/ws_server.py"}) {
  const std::string first = child_.line(std::chrono::seconds(20));
  constexpr std::string_view kPort = "port ";
  if (!first.starts_with(kPort)) return;
  const char* begin = first.data() + kPort.size();
  std::uint16_t port = 0;
  // For "port 8123" the parse starts at the "8". A number above 65535 is out of range, and port_
  // then stays 0.
  if (std::from_chars(begin, first.data() + first.size(), port).ec == std::errc()) port_ = port;
}

std::string PythonWsServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string PythonWsServer::line(std::chrono::milliseconds wait) { return child_.line(wait); }

std::string PythonWsServer::line_starting(std::string_view prefix, std::chrono::milliseconds wait) {
  // One deadline covers all the skipped lines: with a wait of 20 s, a line that took 5 s leaves 15
  // s for the next.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    std::string next = child_.line(left);
    if (next.empty() || next.starts_with(prefix)) return next;
  }
}

std::string PythonWsServer::errors() { return child_.errors(); }

}  // namespace tuvel_test
