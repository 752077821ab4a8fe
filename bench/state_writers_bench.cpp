// The writers' half of a full state pass: 2,000 boards and 20,000 tags built into the "/boards"
// and "/tags" branches and sent as one "sync" line (records in memory, no library reads).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/sync.h"
#include "core/router/action.h"
#include "core/router/router.h"
#include "core/rpc/action_event.h"
#include "core/window.h"
#include "library/event_loop/event_loop.h"
#include "library/state/client_state.h"
#include "library/store/board.h"
#include "library/store/tag.h"
#include "rpc/peer.h"

namespace {

using namespace tuvel_core;

// Times the two writers and the state sync on the same records round after round, into an output
// that only adds up sizes, so no pipe or disk cost enters the result. Records and the objects
// behind the EventContext are built once, ahead of the timed loop. A round clears the byte count,
// writes both branches, runs the sync and drains the peer's idle entries; the count is read last,
// so it covers that round alone.
class CountingOutput final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  std::size_t bytes = 0;
};

// A routing the router never asks anything of here.
class NoRouting final : public router::router::Routing {
 public:
  router::route::Route first_route(EventContext&) override { return router::route::Route::blank(); }
  std::shared_ptr<router::page::Page> create_page(EventContext&,
                                                  const router::route::Route&) override {
    return std::make_shared<router::page::Page>();
  }
  bool refresh_pages(EventContext&, const router::route::Route&) override { return true; }
  void init_state(EventContext&) override {}
  void sync_state(EventContext&) override {}
  void handle_event(EventContext&, const router::route::Route&, const rpc::Event&) override {}
  tuvel_rpc::Response handle_request(EventContext&, const router::route::Route&,
                                     rpc::Request) override {
    return tuvel_rpc::Value();
  }
  std::unique_ptr<library::actions::Action> create_action(EventContext&,
                                                          rpc::ActionEvent) override {
    return nullptr;
  }
};

void BM_BoardsAndTagsBranchesToOneSyncLine(benchmark::State& state) {
  std::vector<tuvel_library::models::Board> boards(2'000);
  for (std::size_t i = 0; i < boards.size(); ++i) {
    // Sixteen-digit ids that need 64 bits, hence the cast; they stay distinct, the last being
    // 1'700'000'000'001'999.
    boards[i].id = 1'700'000'000'000'000 + static_cast<std::int64_t>(i);
    boards[i].title = "画板 " + std::to_string(i);
    // Reads the title set just above, so the order matters: board 7 gets "画板 7 huaban 7".
    boards[i].title_pinyin = boards[i].title + " huaban " + std::to_string(i);
    boards[i].pin_count = static_cast<std::int32_t>(i);
  }
  std::vector<tuvel_library::models::Tag> tags(20'000);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // Filled by position, so the values must follow the field order of Tag. The last one cycles
    // through 0 to 49: tag 73 gets 23.
    tags[i] = {"标签" + std::to_string(i), "biaoqian" + std::to_string(i), "B",
               static_cast<std::int32_t>(i % 50)};
  }

  auto output = std::make_shared<CountingOutput>();
  tuvel_rpc::RawPeer peer(output);
  tuvel_library::event_loop::EventLoop event_loop(peer.box_clone());
  tuvel_library::ClientState client_state;
  IdleScheduler scheduler(event_loop, token_value(IdleToken::StateSync));
  Window window;
  router::router::Router router("library", std::make_unique<NoRouting>());
  // The library pointer is null, so everything timed below has to work from the two vectors.
  EventContext ctx{event_loop, nullptr, nullptr, router, window, nullptr, client_state, scheduler};

  std::size_t line_bytes = 0;
  for (auto _ : state) {
    output->bytes = 0;
    library::sync::write_boards(ctx, boards);
    library::sync::write_tags(ctx, tags);
    run_state_sync(ctx);
    // Taken until nothing is left, inside the timing, so that entries queued by one round don't
    // pile up for the next.
    while (peer.try_get_idle()) {
    }
    // Overwritten, not summed: the counter shows the last round's bytes, not an average.
    line_bytes = output->bytes;
  }
  state.counters["sync_line_bytes"] = static_cast<double>(line_bytes);
}
BENCHMARK(BM_BoardsAndTagsBranchesToOneSyncLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
