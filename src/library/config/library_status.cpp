/*
 * Reads and writes the two stored states, library progress and the end of the last run, as JSON
 * tagged by "status". The readers also supply the tag names for writing, so each name is spelled
 * in one place.
 */
#include "library/config/library_status.h"

#include "base/json/engine.h"

namespace tuvel_library::config {
namespace {

using S = LibraryStatus;

// The kinds must stay in the order of the variant's alternatives, because to_json looks names up
// by variant index.
constexpr auto kLibraryStatusReader = json::internally_tagged<S>(
    "status", "LibraryStatus", json::unit<S::Init>("init"), json::unit<S::Importing>("importing"),
    json::kind<S::Synced>("synced", json::field("timestamp", &S::Synced::timestamp, json::i64)),
    json::kind<S::Ready>("ready", json::field("timestamp", &S::Ready::timestamp, json::i64)));

// Same rule as above: Crashed is index 0 and Graceful index 1.
constexpr auto kShutdownReader = json::internally_tagged<Shutdown>(
    "status", "Shutdown", json::unit<Shutdown::Crashed>("crashed"),
    json::unit<Shutdown::Graceful>("graceful"));

json::Object tagged(std::string_view status) {
  json::Object out;
  out.emplace_back("status", status);
  return out;
}

}  // namespace

json::Result<LibraryStatus> LibraryStatus::deserialize(json::Value&& value) {
  return kLibraryStatusReader.read(std::move(value));
}

// For Synced{12} the index is 2, names()[2] is "synced", and the result is
// {"status":"synced","timestamp":12}.
json::Value LibraryStatus::to_json() const {
  const std::size_t index = value.index();
  json::Object out = tagged(kLibraryStatusReader.names()[index]);
  if (const auto* synced = std::get_if<Synced>(&value)) {
    out.emplace_back("timestamp", synced->timestamp);
  } else if (const auto* ready = std::get_if<Ready>(&value)) {
    out.emplace_back("timestamp", ready->timestamp);
  }
  return out;
}

json::Result<Shutdown> Shutdown::deserialize(json::Value&& value) {
  return kShutdownReader.read(std::move(value));
}

json::Value Shutdown::to_json() const { return tagged(kShutdownReader.names()[value.index()]); }

}  // namespace tuvel_library::config
