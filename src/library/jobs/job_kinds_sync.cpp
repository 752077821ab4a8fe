// The hash-tree kinds and the remote board id of a board's pins.

#include "library/jobs/job_kind_ops.h"

namespace tuvel_library::jobs::detail {
namespace {

constexpr KindEntry kSyncKinds[] = {
    entry<job::HashTreeInsert>(),
    entry<job::HashTreeDelete>(),
    entry<job::HashTreeRemove>(),
    entry<job::SyncPinRemoteBoardId>(),
};

}  // namespace

std::span<const KindEntry> sync_kinds() { return kSyncKinds; }

}  // namespace tuvel_library::jobs::detail
