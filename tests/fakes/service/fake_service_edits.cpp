// The fake service's edits made on the service's side, the deletions they share with the API,
// and what it offers its sync server.
#include <algorithm>

#include "fakes/service/fake_service.h"
#include "fakes/service/fake_service_api.h"

namespace tuvel_test::service {
namespace {

// Changes and deletes the fake's objects under mutex_ and tells a hook afterwards. The public
// edits find the record, change or erase it, release the lock and then call objects_changed; an
// unknown id returns false and signals nothing. The functions ending in _locked expect mutex_ to
// be held already, because a std::mutex cannot be taken twice by one thread. For the same reason
// an edit callback must not call members that lock.
template <class Map, class Record>
bool edit_in(std::mutex& mutex, Map& map, std::int64_t id,
             const std::function<void(Record&)>& edit) {
  std::lock_guard lock(mutex);
  auto it = map.find(id);
  if (it == map.end()) return false;
  edit(it->second);
  return true;
}

}  // namespace

void FakeService::erase_pin_locked(std::map<std::int64_t, Pin>::iterator it, std::string reason) {
  // Recorded before the erase, which invalidates the iterator the id is read from.
  deleted_pins_[it->first] = Deleted{Api::now(*this), std::move(reason)};
  pins_.erase(it);
}

void FakeService::erase_board_locked(std::map<std::int64_t, Board>::iterator it) {
  // Copied because the id is still needed after the board's entry is erased.
  const std::int64_t id = it->first;
  for (auto p = pins_.begin(); p != pins_.end();) {
    // Taken first, since erasing p invalidates only p and leaves its successor valid.
    auto next = std::next(p);
    if (p->second.board_id == id) erase_pin_locked(p, "board_delete_pin");
    p = next;
  }
  for (auto& [cid, col] : collections_) std::erase(col.board_ids, id);
  deleted_boards_[id] = Deleted{Api::now(*this), "user_delete"};
  boards_.erase(it);
  // Keeps order_ in step with boards_, which the board listing relies on.
  std::erase(order_, id);
}

bool FakeService::edit_pin(std::int64_t id, const std::function<void(Pin&)>& edit) {
  const bool found = edit_in(mutex_, pins_, id, edit);
  if (found) objects_changed();
  return found;
}

bool FakeService::edit_board(std::int64_t id, const std::function<void(Board&)>& edit) {
  const bool found = edit_in(mutex_, boards_, id, edit);
  if (found) objects_changed();
  return found;
}

bool FakeService::edit_collection(std::int64_t id, const std::function<void(Collection&)>& edit) {
  const bool found = edit_in(mutex_, collections_, id, edit);
  if (found) objects_changed();
  return found;
}

bool FakeService::remove_pin(std::int64_t id) {
  {
    std::lock_guard lock(mutex_);
    auto it = pins_.find(id);
    if (it == pins_.end()) return false;
    erase_pin_locked(it, "user_delete");
  }
  objects_changed();
  return true;
}

bool FakeService::remove_board(std::int64_t id) {
  {
    std::lock_guard lock(mutex_);
    auto it = boards_.find(id);
    if (it == boards_.end()) return false;
    erase_board_locked(it);
  }
  objects_changed();
  return true;
}

bool FakeService::remove_collection(std::int64_t id) {
  {
    std::lock_guard lock(mutex_);
    if (collections_.erase(id) == 0) return false;
  }
  objects_changed();
  return true;
}

std::int64_t FakeService::now() const {
  std::lock_guard lock(mutex_);
  return Api::now(*this);
}

FakeService::Objects FakeService::objects() const {
  std::lock_guard lock(mutex_);
  // Returns copies, so the caller can read them without the lock.
  return Objects{boards_, pins_, collections_};
}

void FakeService::on_objects_changed(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  objects_changed_ = std::move(hook);
}

void FakeService::serve_hashtree(net::Handler handler) {
  std::lock_guard lock(mutex_);
  hashtree_ = std::move(handler);
}

void FakeService::objects_changed() {
  ++changes_;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock but called after it is released, so the hook may itself call locking
    // members such as objects().
    hook = objects_changed_;
  }
  if (hook) hook();
}

}  // namespace tuvel_test::service
