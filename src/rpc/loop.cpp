#include "rpc/loop.h"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/thread.h"

namespace tuvel_rpc {
namespace {

constexpr std::string_view kLogTarget = detail::kLoopLogTarget;
namespace trace = tuvel_core::trace;

}  // namespace

class RpcLoop::ReaderThread {
 public:
  ReaderThread(RawPeer peer, MessageReader& reader, Input& input)
      : peer_(std::move(peer)), reader_(reader), input_(input) {
    // The reading thread has no name.
    thread_ = tuvel_base::spawn_thread("", [this] {
      try {
        run();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }

  // Waits for the thread; a fatal failure on it becomes the caller's.
  void join() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  ~ReaderThread() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (!peer_.needs_exit()) {
      auto next = reader_.next(input_);
      // The main loop shut the channel and cancelled the read: nothing came, nothing to report.
      if (!next && peer_.needs_exit()) break;
      if (!next) {
        if (peer_.sync_request_sent()) {
          LOG_ERROR("failed to parse response json: {}", next.error().text());
          peer_.disconnect();
        }
        peer_.put_rx(std::move(next));
        return;
      }
      if (next->is_response()) {
        deliver(std::move(*next));
      } else {
        peer_.put_rx(std::move(next));
      }
    }
    trace::global().instant("read loop exit", trace::kRpcCategories);
  }

  void deliver(RpcObject answer) {
    auto id = answer.get_id();
    if (!id) {
      // An "id" that is no unsigned integer cannot name one of our requests.
      LOG_WARN("dropping an answer whose id is not an unsigned integer: {}", to_compact(answer.value()));
      return;
    }
    auto block = trace::global().block_payload("read loop response", trace::kRpcCategories,
                                               [&] { return std::to_string(*id); });
    auto response = std::move(answer).into_response();
    if (!response) {
      LOG_ERROR("failed to parse response: {}", response.error());
      peer_.handle_response(*id, std::unexpected(error::Error::invalid_response()));
      return;
    }
    if (*response) {
      peer_.handle_response(*id, std::move(**response));
    } else {
      peer_.handle_response(*id, std::unexpected(error::Error::remote(std::move(response->error()))));
    }
  }

  RawPeer peer_;
  MessageReader& reader_;
  Input& input_;
  std::thread thread_;
  std::exception_ptr failure_;
};

void RpcLoop::start_reading(Input& input) { reading_ = std::make_shared<ReaderThread>(peer_, reader_, input); }

void RpcLoop::finish_reading() {
  auto reading = std::static_pointer_cast<ReaderThread>(std::exchange(reading_, nullptr));
  if (reading) reading->join();
}

void RpcLoop::on_handler_failure(Input& input) {
  LOG_ERROR("panic guard hit, closing runloop");
  peer_.disconnect();
  // The process ends on this failure: the reading thread is not left waiting for a line the front
  // end may never send. The handler's failure is the one that counts, so a failure of the reader
  // is only reported.
  input.cancel();
  try {
    finish_reading();
  } catch (...) {
    tuvel_base::detail::report_current_exception();
  }
}

namespace detail {
void do_idle_traced(std::uint64_t token, const std::function<void()>& run) {
  auto block = trace::global().block_payload("do_idle", trace::kRpcCategories,
                                             [&] { return fmt::format("token: {}", token); });
  run();
}
}  // namespace detail

}  // namespace tuvel_rpc
