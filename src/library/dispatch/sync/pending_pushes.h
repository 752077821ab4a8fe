#pragma once

// The objects whose local change is still on its way to the service: a remote create, update,
// move, cover or delete task of it is stored, or the change-log job has not yet handled a change
// made here (it stores the push when it does). A sync leaves such an object alone (no get
// overwrites or revives it, no local deletes it) unless the service changed it later than the
// library did: its tree leaf may not show the local change yet, so the row's own time (or the
// time the deletion was queued) is what the service's time is compared with, and the queued job
// plus the next sync settle the rest.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "library/error/error.h"
#include "library/store/database.h"
#include "library/sync/leaf_id.h"

namespace tuvel_library::jobs::sync {

class PendingPushes {
 public:
  // Reads the unhandled changes made here and the stored remote tasks once.
  static std::expected<PendingPushes, error::Error> load(const store::Database& db);

  // The object of this kind with this service id, and with this library id when the library
  // holds it.
  bool has(tuvel_library::sync::LeafKind kind, std::int64_t service_id,
           std::optional<std::int64_t> local_id) const;

  // When the deletion of the object with this service id was queued here, if one is.
  std::optional<models::Timestamp> deleted_at(tuvel_library::sync::LeafKind kind,
                                              std::int64_t service_id) const;

  // Whether a create of this kind is queued for a row that has no service id yet. Its answer may
  // have been lost after the service made the object, which then no library row claims: a sync
  // that stored it would give it a second row and the create would make it again.
  bool creating(tuvel_library::sync::LeafKind kind) const { return of(kind).creating; }

  // The pins whose upload is queued and was sent without its answer being stored: the service
  // may hold the pin it made, which no library row claims yet.
  const std::vector<std::int64_t>& sent_uploads() const { return sent_uploads_; }

 private:
  struct Ids {
    std::set<std::int64_t> local;
    // By service id: when the deletion was queued.
    std::map<std::int64_t, models::Timestamp> service;
    bool creating = false;
  };
  const Ids& of(tuvel_library::sync::LeafKind kind) const;
  static void note_deletion(Ids& ids, std::int64_t service_id, models::Timestamp at);

  Ids pins_;
  Ids boards_;
  Ids collections_;
  std::vector<std::int64_t> sent_uploads_;
};

}  // namespace tuvel_library::jobs::sync
