/*
 * Checks the turns the core takes when the main loop is idle. Changes recorded through the context
 * ask the loop for one sync turn, and run_state_sync then sends what is pending as one message.
 * The tests call that turn by hand, and taking the idle tokens empties them, so a later check sees
 * only newer requests. The last test needs no context and maps token numbers to turns.
 */
#include "core/event_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/panic.h"
#include "core/context_fixture.h"
#include "core/idle_token.h"
#include "core/router/fake_routing.h"

namespace tuvel_core {
namespace {

using tuvel_library::Change;
using Tokens = std::vector<std::uint64_t>;

class EventContextTest : public ::testing::Test {
 protected:
  testing::ContextFixture fixture_{
      std::make_unique<testing::FakeRouting>(std::make_shared<testing::CallLog>())};
  // Refers into fixture_, so it has to stay declared after it: members are initialised in
  // declaration order.
  EventContext& ctx_ = fixture_.ctx();
};

TEST_F(EventContextTest, ChangesOfOneTurnLeaveInOneSyncInRecordingOrder) {
  ctx_.swap(Change{Change::Dissoc{"/a"}});
  ctx_.swap(Change{Change::Assoc{"/a", json::Value(1)}});
  // Two changes give one token, since the second finds the turn already scheduled.
  EXPECT_EQ(fixture_.take_idle_tokens(), Tokens{1001});
  EXPECT_TRUE(fixture_.scheduler().scheduled());

  run_state_sync(ctx_);
  EXPECT_FALSE(fixture_.scheduler().scheduled());
  // The next change asks for a new turn; a turn with nothing pending still sends.
  ctx_.swap(Change{Change::Conj{"/n", json::Value(2)}});
  EXPECT_EQ(fixture_.take_idle_tokens(), Tokens{1001});
  run_state_sync(ctx_);
  run_state_sync(ctx_);
  // In the first line the order matters: with the two changes swapped, /a would end up removed.
  EXPECT_EQ(fixture_.output().lines(),
            (std::vector<std::string>{
                R"({"method":"sync","params":{"changes":[{"path":"/a","type":"dissoc"},)"
                R"({"path":"/a","type":"assoc","value":1}]}})",
                R"({"method":"sync","params":{"changes":[{"path":"/n","type":"conj","value":2}]}})",
                R"({"method":"sync","params":{"changes":[]}})"}));
}

TEST_F(EventContextTest, ARefreshIsQueuedNotSent) {
  ctx_.schedule_refresh();
  EXPECT_EQ(fixture_.take_dispatched(),
            (std::vector<std::string>{R"({"method":"refresh","ns":"router","params":null})"}));
  EXPECT_TRUE(fixture_.output().lines().empty());
}

TEST(IdleTokenTest, OnlyTheCoresOwnTokensHaveATurn) {
  EXPECT_EQ(idle_token(1001), IdleToken::StateSync);
  EXPECT_EQ(idle_token(1002), IdleToken::LibraryStart);
  EXPECT_EQ(idle_token(1003), IdleToken::ActionStep);
  EXPECT_EQ(idle_token(1004), IdleToken::WebsocketReconnect);
  // 1000 and 1005 lie just outside the range at either end. Reaching ADD_FAILURE means the token
  // was accepted without a panic.
  for (std::uint64_t token : {1005ull, 1000ull, 0ull}) {
    try {
      idle_token(token);
      ADD_FAILURE() << token << " has a turn";
    } catch (const tuvel_base::Panic& failure) {
      EXPECT_EQ(failure.message(), "unexpected idle token " + std::to_string(token));
    }
  }
}

}  // namespace
}  // namespace tuvel_core
