// The media, file and master kinds: pins created, fetched, thumbnailed, hashed; files and masters.

#include "library/jobs/job_kind_ops.h"

namespace tuvel_library::jobs::detail {
namespace {

constexpr KindEntry kMediaKinds[] = {
    entry<job::CreatePin>(),           entry<job::FetchFile>(),
    entry<job::FetchThumb>(),          entry<job::MakeThumbnail>(),
    entry<job::ExtractColorPalette>(), entry<job::CalcImageHash>(),
    entry<job::DeleteThumb>(),         entry<job::DeleteFile>(),
    entry<job::DownloadMaster>(),      entry<job::RepairMaster>(),
    entry<job::DeleteMaster>(),        entry<job::ClearMasters>(),
    entry<job::CleanMasterFolder>(),   entry<job::FileHashUpdate>(),
    entry<job::FileHashDelete>(),      entry<job::ChangeMasterDir>(),
};

}  // namespace

std::span<const KindEntry> media_kinds() { return kMediaKinds; }

}  // namespace tuvel_library::jobs::detail
