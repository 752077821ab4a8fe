// Decode rate of front-end lines: a scroll notification (sent constantly while the user scrolls)
// and a delete_pin line of 100k pin ids (about 2 MB). Each decode is the real path: parse the line
// as the channel does, take "ns" off as the envelope does, then read "method" and "params" with a
// method group declared the way the message catalogue declares its groups.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "base/json/parse.h"
#include "core/rpc/event.h"

namespace {

namespace json = tuvel_base::json;
namespace rpc = tuvel_core::rpc;

struct ViewEvent {
  struct Scroll {
    std::uint64_t view_id;
    std::uint64_t x;
    std::uint64_t y;
  };
  std::variant<Scroll> value;
};
inline constexpr auto kViewEventGroup = json::method_group<ViewEvent>(
    "ViewEvent", json::kind<ViewEvent::Scroll>(
                     "scroll", json::field("view_id", &ViewEvent::Scroll::view_id, json::usize),
                     json::field("x", &ViewEvent::Scroll::x, json::usize),
                     json::field("y", &ViewEvent::Scroll::y, json::usize)));

struct ActionEvent {
  struct DeletePin {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
  };
  std::variant<DeletePin> value;
};
inline constexpr auto kActionEventGroup = json::method_group<ActionEvent>(
    "ActionEvent", json::kind<ActionEvent::DeletePin>(
                       "delete_pin", json::field("id", &ActionEvent::DeletePin::id, json::usize),
                       json::field("pin_ids", &ActionEvent::DeletePin::pin_ids, json::id_list)));

template <class G>
auto decode(const G& group, std::string_view line) {
  auto value = json::parse(line);
  if (!value) std::abort();
  auto taken = rpc::take_namespace(std::move(*value->if_object()));
  if (!taken) std::abort();
  auto message = group.read(std::move(taken->second));
  if (!message) std::abort();
  return std::move(*message);
}

const std::string kScrollLine =
    R"({"ns":"view","method":"scroll","params":{"view_id":3,"x":0,"y":24816}})";

// Ids as the library makes them: [seconds | node | counter], 19 decimal digits.
std::string delete_pin_line(std::size_t count) {
  std::string line = R"({"ns":"action","method":"delete_pin","params":{"id":41,"pin_ids":[)";
  std::uint64_t id = (std::uint64_t{1700000000} << 32) | (std::uint64_t{3} << 24);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) line += ',';
    line += '"';
    line += std::to_string(static_cast<std::int64_t>(id + i * 7919));
    line += '"';
  }
  line += "]}}";
  return line;
}

void BM_ScrollNotification(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode(kViewEventGroup, kScrollLine));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kScrollLine.size()));
}
BENCHMARK(BM_ScrollNotification);

void BM_DeletePin100k(benchmark::State& state) {
  const std::string line = delete_pin_line(100'000);
  state.counters["line_bytes"] = static_cast<double>(line.size());
  for (auto _ : state) {
    auto message = decode(kActionEventGroup, line);
    if (std::get<ActionEvent::DeletePin>(message.value).pin_ids.size() != 100'000) std::abort();
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DeletePin100k)->Unit(benchmark::kMillisecond);

// The parse alone, to see how the time divides between the text and the reading.
void BM_DeletePin100kParseOnly(benchmark::State& state) {
  const std::string line = delete_pin_line(100'000);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(line));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DeletePin100kParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
