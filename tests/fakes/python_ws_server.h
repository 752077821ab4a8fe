#pragma once

// The sync-server stand-in of tests/interop/ws_server.py, built on python3-websockets (written
// elsewhere), as a child process on 127.0.0.1 at a free port. Per connection it takes the login
// first, pushes {"type":"sync"}, sends a ping frame, answers the text ping with the text pong and
// closes with a close frame (code 1000) after the first text pong. Its event lines:
//   "connected <n> <path>", "received <n> <text>", "fault <n> <what>", "pong-frame <n>",
//   "closed <n> <code>"   (n: the connection, counted from 1)

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fakes/line_child.h"

namespace tuvel_test {

class PythonWsServer {
 public:
  // Starts it and reads its port; the port is 0 when it did not start (see `errors`).
  PythonWsServer();

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>": the host for TUVEL_WS_HOST.
  std::string host() const;

  // Its next event line, or "" when none comes within `wait`.
  std::string line(std::chrono::milliseconds wait = std::chrono::seconds(20));
  // The next line that starts with `prefix`, skipping the others; "" when none comes in time.
  std::string line_starting(std::string_view prefix,
                            std::chrono::milliseconds wait = std::chrono::seconds(20));
  // What it wrote on standard error (after it has been stopped).
  std::string errors();
  void stop() { child_.kill9(); }

 private:
  LineChild child_;
  std::uint16_t port_ = 0;
};

}  // namespace tuvel_test
