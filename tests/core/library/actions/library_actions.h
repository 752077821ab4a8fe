#pragma once

// Actions on a real library: a database file with a scheduler but no task runner (what an action
// queues stays queued), a sync channel that records what is sent on it, and the parts of a
// running core around it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library/actions/action_fixture.h"
#include "core/router/action.h"
#include "fakes/test_log.h"
#include "library/library_ops.h"
#include "library/protocol/ws_messages.h"
#include "library/sync/jobs/hashtree.h"

namespace tuvel_core::testing {

// The sending side of the sync channel, always connected.
class RecordingChannel final : public tuvel_library::jobs::hashtree::ServerChannel {
 public:
  bool is_connected() const override { return true; }
  std::expected<void, tuvel_library::error::Error> send(
      tuvel_library::ws::protocol::Message message) const override {
    std::lock_guard lock(mutex_);
    sent_.push_back(message.encode());
    return {};
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> sent_;
};

class LibraryActionTest : public tuvel_library::testing::LibraryOps {
 protected:
  LibraryActionTest() {
    tuvel_test::use_test_log();
    library_.emplace(dir_.path(), builder().websocket(channel_).build(), nullptr);
  }

  EventContext ctx() { return core_.ctx(); }
  std::vector<std::string> changes() { return core_.changes(); }

  // Steps the action as the executor would, until it is done or `limit` steps have run; the
  // step results in order ("D" done, "C" continue, "W" wait, "P" pause, "R" resume).
  std::string run(library::actions::Action& action, library::actions::ActionId id,
                  int limit = 1000) {
    std::string steps;
    for (int i = 0; i < limit; ++i) {
      EventContext context = ctx();
      const auto step = action.poll(context, id);
      steps += "DCPRW"[static_cast<int>(step)];
      if (step == library::actions::ActionStep::Done) break;
    }
    return steps;
  }

  // The log lines written since the last call that contain `what`.
  std::vector<std::string> logged(std::string_view what) {
    const std::string text = tuvel_test::test_log_text();
    std::vector<std::string> out;
    std::size_t start = log_seen_;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.find(what) != std::string::npos) out.push_back(line.substr(line.find("] - ") + 4));
      start = end + 1;
    }
    log_seen_ = text.size();
    return out;
  }
  void forget_log() { log_seen_ = tuvel_test::test_log_text().size(); }

  // The action's progress report as `changes` gives it.
  static std::string progress(std::uint64_t done, std::uint64_t total, bool finished,
                              library::actions::ActionId id = 1) {
    return "merge /actions/~i" + std::to_string(id) + R"( {"done?":)" +
           (finished || done == total ? "true" : "false") + R"(,"progress":{"done":)" +
           std::to_string(done) + R"(,"total":)" + std::to_string(total) + R"(},"started?":true})";
  }

  // A trigger that makes the statement fail where `when` holds.
  void fail(const std::string& name, const std::string& event, const std::string& when) {
    exec("CREATE TRIGGER " + name + " BEFORE " + event + " FOR EACH ROW WHEN " + when +
         " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  }

  // Pins with these ids on the board (none: in no board).
  void add_pins(std::int64_t first, int count, std::optional<std::int64_t> board) {
    for (int i = 0; i < count; ++i) add_pin(first + i, board);
  }

  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
  ActionFixture core_{&*library_};
  std::size_t log_seen_ = 0;
};

}  // namespace tuvel_core::testing
