/*
 * Turns a mount's context into the actor that serves it, looking at the snapshot mode first and
 * leaving live mounts to MakeLiveFileSystemActor; telemetry gets its actor from a separate
 * builder.
 */
#include "FileSystem/Client/Helpers/FileSystemActorBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/ReadOnly/FileSystemReadOnlyStub.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "Telemetry/TelemetryActor.h"

std::unique_ptr<Actor> DefaultFileSystemActorBuilder(const FileSystemContext& context,
                                                     const FileStoreBuilder& fileStoreBuilder,
                                                     const FileSystemParams& params,
                                                     const ShareAccessList& shares)
{
    // The test names exact values, so a further snapshot mode must be added here or it would mount
    // live.
    if (context.snapshotMode == 1 || context.snapshotMode == 2)
    {
        // The access mode is never consulted for a snapshot mount: a snapshot is read-only
        // whatever the filespace's setting says.
        return std::make_unique<SnapshotModeFileSystemActor>(context, params, fileStoreBuilder,
                                                             shares);
    }
    // Modes 0 and 3, for example, both arrive here. The fileStoreBuilder is not handed on.
    return MakeLiveFileSystemActor(context, params, shares, Config::SettingList());
}

std::unique_ptr<Actor> DefaultTelemetryActorBuilder(const TelemetryActorParams& params)
{
    return std::make_unique<TelemetryActor>(params);
}
