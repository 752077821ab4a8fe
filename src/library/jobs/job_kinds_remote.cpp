// The kinds that carry a local edit to the service.

#include "library/jobs/job_kind_ops.h"

namespace tuvel_library::jobs::detail {
namespace {

constexpr KindEntry kRemoteKinds[] = {
    entry<job::RemoteCreatePin>(),        entry<job::RemoteUpdatePin>(),
    entry<job::RemoteMovePin>(),          entry<job::RemoteDeletePin>(),
    entry<job::RemoteCreateBoard>(),      entry<job::RemoteUpdateBoard>(),
    entry<job::RemoteDeleteBoard>(),      entry<job::RemoteCreateCollection>(),
    entry<job::RemoteUpdateCollection>(), entry<job::RemoteDeleteCollection>(),
    entry<job::RemoteSetBoardCover>(),
};

}  // namespace

std::span<const KindEntry> remote_kinds() { return kRemoteKinds; }

}  // namespace tuvel_library::jobs::detail
