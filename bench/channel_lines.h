#pragma once

// Writing front-end lines into a core's input pipe, and the running core behind such a pipe.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "base/platform/process.h"
#include "core/shell/core.h"
#include "library/config/preferences.h"
#include "rpc/io.h"
#include "rpc/loop.h"

namespace tuvel_bench {

// The line and a line feed, whole.
inline void write_line(int fd, std::string_view line) {
  std::string data(line);
  data += '\n';
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n <= 0) throw std::runtime_error("write");
    at += static_cast<std::size_t>(n);
  }
}

// A real main loop with the real handler on the library of `data_dir`, reading its lines from a
// pipe on a thread of its own and writing to `output`, as the desktop front end runs the core.
// The destructor closes the input, which ends the loop, and waits for the thread. The process's
// heap is set as the core's main sets it.
class PipedCore {
 public:
  PipedCore(std::shared_ptr<tuvel_rpc::Output> output, const std::filesystem::path& data_dir)
      : loop_(std::move(output)),
        input_(pipe_.read),
        core_{tuvel_library::Preferences(data_dir)},
        main_([this] { (void)loop_.mainloop(input_, core_); }) {}
  ~PipedCore() {
    ::close(pipe_.write);
    main_.join();
  }

  void send(std::string_view line) { write_line(pipe_.write, line); }
  // The front end's "started", then its window's "connect" (1200 × 800, a navigation bar of 64,
  // a scroll bar of 17).
  void start_and_connect() {
    send(R"({"ns":"client","method":"started"})");
    send(R"({"ns":"window","method":"connect","params":{"width":1200,)"
         R"("height":800,"navbar_height":64,"scrollbar_width":17}})");
  }

 private:
  // The read end is closed last, once the loop and the core are gone.
  struct Pipe {
    Pipe() {
      int fds[2];
      if (::pipe(fds) != 0) throw std::runtime_error("pipe");
      read = fds[0];
      write = fds[1];
    }
    ~Pipe() { ::close(read); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read = -1;
    int write = -1;
  };

  // The heap as the core's process sets it, before the core is made.
  struct Heap {
    Heap() { tuvel_base::platform::tune_heap(); }
  };

  Heap heap_;
  Pipe pipe_;
  tuvel_rpc::RpcLoop loop_;
  tuvel_rpc::FdInput input_;
  tuvel_core::Core core_;
  std::thread main_;
};

}  // namespace tuvel_bench
