#pragma once

// The handle on the full-text index folder: the generation that serves searches ("current") and,
// while a rebuild runs, the generation being filled ("rebuilding"). Copies share both. Writes and
// commits go to the rebuilding generation while there is one, to the current one otherwise, never
// to both; searches always read the current one.
//
// Locks, in this order: the rebuilding slot, the current generation (shared for searches and
// writes, exclusive for the switch), one generation's writer. Writes, commits, `rebuild` and
// `switch_generation` hold the rebuilding slot throughout, so they exclude each other; searches
// run beside writes to the rebuilding generation, not beside a switch.
//
//   auto indexing = Indexing::open(data_dir / "index");
//   indexing->index_pin(pin); indexing->commit();
//   auto ids = indexing->search(Query::builder().keyword("海").build());

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "library/error/error.h"
#include "library/store/pin.h"
#include "library/store/pin_query.h"

namespace tuvel_library::search {

class Index;

class Indexing {
 public:
  // Opens the newest complete generation of the folder (creating the folder), and removes every
  // other generation folder: half-built ones of a rebuild that never switched, and older ones a
  // switch did not get to delete. Without a complete generation a new, empty one is created (and
  // the folder marked for a rebuild). A generation whose words the earlier tokenizer cut keeps
  // serving, but the folder is marked and the rebuild generation opened at once, so that it takes
  // no write. A generation another writer holds, or one that cannot be read (other than damaged),
  // is an error, and then no generation folder is removed.
  static std::expected<Indexing, error::Error> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const;
  // Whether the folder holds the "rebuild" marker.
  bool need_rebuild() const;
  // The number of the generation that serves searches.
  std::int32_t current_id() const;
  // The number of the generation being rebuilt, 0 when no rebuild runs.
  std::int32_t rebuilding_id() const;

  // Starts a rebuild into a new generation one above the highest in the folder (logs "Rebuilding
  // index: " and its number); does nothing while one is open already.
  std::expected<void, error::Error> rebuild();
  // Ends a rebuild: commits the rebuilt generation as complete and only then makes it current,
  // and deletes every other entry of the folder (older generations, the marker). A failed commit
  // is returned and changes nothing: the old generation keeps serving and the rebuild stays open.
  // Without a rebuild, nothing happens.
  std::expected<void, error::Error> switch_generation();

  std::expected<void, error::Error> index_pins(std::span<const models::Pin> pins);
  std::expected<std::uint64_t, error::Error> index_pin(const models::Pin& pin);
  std::expected<std::uint64_t, error::Error> delete_pin(std::int64_t pin_id);
  std::expected<std::uint64_t, error::Error> commit();

  // The ids of the pins of the query's scope matching all its filters, best first, at most 10000
  // (the query's offset, window, limit and order take no part). A colour filter that is not a
  // colour is the InvalidColor error; a query without any term finds nothing.
  std::expected<std::vector<std::int64_t>, error::Error> search(const store::Query& query) const;

 private:
  struct Shared;
  explicit Indexing(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  template <class F>
  auto write(F&& operation) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace tuvel_library::search
