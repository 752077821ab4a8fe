#pragma once

// The edits of the front end's state tree recorded since the last "sync" notification, oldest
// first. Only the thread that holds the core's main-loop state uses it; it has no lock.

#include <utility>
#include <vector>

#include "library/state/change.h"

namespace tuvel_library {

class ClientState {
 public:
  // Appends; no change is ever merged with or dropped for another, even on the same path.
  void swap(Change change) { pending_.push_back(std::move(change)); }
  // Every pending change, oldest first; the list is left empty.
  std::vector<Change> sync() { return std::exchange(pending_, {}); }

 private:
  std::vector<Change> pending_;
};

}  // namespace tuvel_library
