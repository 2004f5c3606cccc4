// The all-snapshots child lives in its own file: it is the one place where the snapshot-mode
// actor meets the all-snapshots tree.

#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFileSystemActor.h"

std::unique_ptr<Actor>
SnapshotModeFileSystemActor::MakeAllSnapshotsChild(const Config::SettingList& settings) const
{
    return std::make_unique<SnapshotsFileSystemActor>(context, params, fileStoreBuilder, shares,
                                                      settings);
}
