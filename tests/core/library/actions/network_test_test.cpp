// The network test: its thread's results, the action's steps on "/network", and a failing thread.
#include "core/library/actions/network_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json/write.h"
#include "base/panic.h"
#include "fakes/service/fake_service.h"
#include "fakes/test_log.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_core::network_test {
namespace {

namespace json = tuvel_base::json;
using namespace std::chrono_literals;

// A websocket whose connection comes and goes as the test says.
class FakeWebsocket final : public Websocket {
 public:
  // By default the socket keeps the state it starts with: connect() is counted but changes
  // nothing, and the connection is not lost.
  explicit FakeWebsocket(bool connected, bool connect_works = false, bool lost_later = false)
      : connected_(connected), connect_works_(connect_works), lost_later_(lost_later) {}
  // The answer is taken before the connection is dropped, so with lost_later the first look still
  // says connected and the second says it is gone.
  bool is_connected() const override {
    const bool now = connected_.load();
    if (looks_ == 0 && lost_later_) connected_ = false;
    ++looks_;
    if (fails_) tuvel_base::panic("websocket state unreadable");
    return now;
  }
  // Counts the attempt even when it achieves nothing, so a test can tell "not tried" from "tried
  // and failed".
  void connect() override {
    ++connects;
    if (connect_works_) connected_ = true;
  }
  void fail() { fails_ = true; }
  std::atomic<int> connects{0};

 private:
  mutable std::atomic<bool> connected_;
  bool connect_works_;
  bool lost_later_;
  bool fails_ = false;
  mutable std::atomic<int> looks_{0};
};

// The state behind state() and poll() belongs to the process, not to the fixture, so each test has
// to find it idle and leave it idle.
class NetworkTestTest : public ::testing::Test {
 protected:
  NetworkTestTest() { tuvel_test::use_test_log(); }
  // Polling a finished test resets the state to State{}. The check on done matters: polling an
  // idle state would ask for a new test instead.
  ~NetworkTestTest() override {
    // Leave the process's test state idle for the next test.
    if (state().done) poll(client_state_, [] {}, [] {});
  }
  tuvel_nuvolk::client::Client api() {
    tuvel_nuvolk::client::ClientBuilder b(service_.host());
    b.transport(local_.get());
    return b.build();
  }
  // Each call takes the changes since the previous one, which lets a test compare the writes of a
  // single step.
  std::vector<std::string> written() {
    std::vector<std::string> out;
    for (const auto& c : client_state_.sync()) out.push_back(json::to_text(c.serialize()));
    return out;
  }

  tuvel_test::service::FakeService service_;
  tuvel_nuvolk::testing::LocalTransport local_;
  tuvel_library::ClientState client_state_;
};

TEST_F(NetworkTestTest, TheThreadsResults) {
  struct Case {
    std::string name;
    FakeWebsocket ws;
    bool api_fails;
    std::string final_state;
    int connects;
  };
  // FakeWebsocket holds atomics and cannot be copied, so each one is built in place in the array
  // and the loop takes its cases by reference. An attempt to connect is expected only where the
  // first look finds no connection: "lost during the pause" starts connected, so it ends in an
  // error with 0 attempts.
  Case cases[] = {
      {"both up", FakeWebsocket(true), false,
       R"({"api":"Ok","done":true,"running":true,"ws":"Ok"})", 0},
      {"lost during the pause", FakeWebsocket(true, false, true), false,
       R"({"api":"Ok","done":true,"running":true,"ws":{"Err":"连接失败"}})", 0},
      {"connected by the attempt", FakeWebsocket(false, true), false,
       R"({"api":"Ok","done":true,"running":true,"ws":"Ok"})", 1},
      {"api refused", FakeWebsocket(false), true,
       R"({"api":{"Err":"api error: 500, boom"},"done":true,"running":true,"ws":{"Err":"连接失败"}})",
       1},
  };
  for (Case& k : cases) {
    // The refusing case stands last, so its refusal cannot reach another case.
    if (k.api_fails) service_.refuse("GET", "/v2/config", 500, "boom");
    // Runs the check on this thread rather than through start(), so the state is final when the
    // call returns.
    run(api(), k.ws, 1ms);
    EXPECT_EQ(json::to_text(state().to_json()), k.final_state) << k.name;
    EXPECT_EQ(k.ws.connects.load(), k.connects) << k.name;
    // The state is already done, so this poll has to write it and finish; starting another test
    // here would hit FAIL().
    EXPECT_EQ(poll(client_state_, [] {}, [] { FAIL(); }), Step::Done);
    EXPECT_EQ(written(), std::vector<std::string>{R"({"path":"/network","type":"assoc","value":)" +
                                                  k.final_state + "}"});
    EXPECT_EQ(state(), State{});
  }
}

TEST_F(NetworkTestTest, StepsWriteTheStateUntilTheTestIsDone) {
  // Both checks stay unknown for a while: the first write shows the test just begun.
  auto ws = std::make_shared<FakeWebsocket>(false);
  // The slow answer holds back the api result and the 200 ms pause holds back the websocket
  // result, so the first write can show both as Unknown.
  service_.slow("GET", "/v2/config", 300ms);
  int asks = 0;
  int starts = 0;
  const auto ask = [&] { ++asks; };
  const auto begin = [&] {
    ++starts;
    start(api(), ws, 200ms);
  };
  EXPECT_EQ(poll(client_state_, ask, begin), Step::Continue);
  EXPECT_EQ(written().front(),
            R"({"path":"/network","type":"assoc","value":{"api":"Unknown","done":false,)"
            R"("running":true,"ws":"Unknown"}})");
  Step step = Step::Continue;
  // At most 500 waits of 10 ms, so a test that never finishes fails after about 5 seconds instead
  // of hanging.
  for (int i = 0; i < 500 && step == Step::Continue; ++i) {
    std::this_thread::sleep_for(10ms);
    step = poll(client_state_, ask, begin);
  }
  ASSERT_EQ(step, Step::Done);
  EXPECT_EQ(starts, 1);
  const std::vector<std::string> changes = written();
  // Each poll asks once and writes one change. The first change was already taken by written()
  // above, hence the 1 added here.
  EXPECT_EQ(static_cast<int>(changes.size()) + 1, asks);
  EXPECT_EQ(changes.back(), R"({"path":"/network","type":"assoc","value":{"api":"Ok","done":true,)"
                            R"("running":true,"ws":{"Err":"连接失败"}}})");
  EXPECT_EQ(state(), State{});
}

TEST_F(NetworkTestTest, AFailingThreadClearsRunning) {
  auto ws = std::make_shared<FakeWebsocket>(true);
  // fails_ is a plain bool, so it is set before the thread that reads it is started.
  ws->fail();
  int starts = 0;
  const auto begin = [&] {
    ++starts;
    start(api(), ws, 1ms);
  };
  EXPECT_EQ(poll(client_state_, [] {}, begin), Step::Continue);
  // The panic happens on the other thread, so the test waits for running to clear. done must stay
  // false, or the broken test would be reported as a result.
  for (int i = 0; i < 500 && state().running; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state(), (State{.running = false, .done = false}));
  // The log is read as soon as running is false, so the thread has to log before it clears the
  // flag.
  EXPECT_NE(tuvel_test::test_log_text().find("Network testing thread panicking"),
            std::string::npos);
  // The next step starts a new test.
  auto healthy = std::make_shared<FakeWebsocket>(true);
  const auto again = [&] {
    ++starts;
    start(api(), healthy, 1ms);
  };
  // With running and done both false the state counts as idle, so this poll calls again and starts
  // reaches 2.
  Step step = poll(client_state_, [] {}, again);
  for (int i = 0; i < 500 && step == Step::Continue; ++i) {
    std::this_thread::sleep_for(10ms);
    step = poll(client_state_, [] {}, again);
  }
  EXPECT_EQ(step, Step::Done);
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace tuvel_core::network_test
