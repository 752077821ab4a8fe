// The library's own upkeep: board counters, the search index, tags and exports.

#include "library/jobs/job_kind_ops.h"

namespace tuvel_library::jobs::detail {
namespace {

constexpr KindEntry kEntries[] = {
    entry<job::UpdateBoardPinCount>(), entry<job::UpdateBoardCovers>(),
    entry<job::UpdateBoardPrivacy>(),  entry<job::IndexAdd>(),
    entry<job::IndexDelete>(),         entry<job::IndexUpdateBoardPins>(),
    entry<job::TagsUpdate>(),          entry<job::ExportBoard>(),
    entry<job::ExportPins>(),
};

}  // namespace

std::span<const KindEntry> library_kinds() { return kEntries; }

}  // namespace tuvel_library::jobs::detail
