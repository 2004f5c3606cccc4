#include "FileSystem/Client/Helpers/FileSystemActorBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/ReadOnly/FileSystemReadOnlyStub.h"
#include "Telemetry/TelemetryActor.h"

std::unique_ptr<Actor> DefaultFileSystemActorBuilder(const FileSystemContext& context,
                                                     const FileStoreBuilder&,
                                                     const FileSystemParams& params,
                                                     const ShareAccessList& shares)
{
    if (context.snapshotMode == 1 || context.snapshotMode == 2)
    {
        // The access mode is never consulted for a snapshot mount: serving one as the live
        // filespace would show (and let change) the live data under the snapshot's name.
        THROW_EXCEPTION(NotImplementedException(), "snapshot mode",
                        static_cast<unsigned>(context.snapshotMode));
    }
    return MakeLiveFileSystemActor(context, params, shares, Config::SettingList());
}

std::unique_ptr<Actor> DefaultTelemetryActorBuilder(const TelemetryActorParams& params)
{
    return std::make_unique<TelemetryActor>(params);
}
