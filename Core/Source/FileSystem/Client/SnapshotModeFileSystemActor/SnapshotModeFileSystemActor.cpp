// The snapshot-mode actor's life: its start (registrations, settings, child, snapshot handler),
// the snapshot notifications that open and close the root-only view, and its stop.

#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"

#include "Actors/ActorEventHandler.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/AwaitingCacheRegistrations.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/HostOS.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "Metadata/FileSystemPrefetchSetup.h"
#include "Metadata/FileSystemPrefetcherConfig.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Platform/Unix/ProcessTermination.h"

#include <unistd.h>

#include <string>
#include <utility>

namespace SnapshotModeFileSystemActorLocal {

const char* const ConfigManagerName = "ClientConfigManager";
const char* const ConfigTargetName = "FileSystem";

// The snapshot's own metadata store serves lookups of every size; the limits of the live mount's
// prefetcher keys were tuned for the live traffic and do not apply here.
const FileSystemPrefetcherConfig SnapshotPrefetchLimits{100, 1000, 100};

} // namespace SnapshotModeFileSystemActorLocal

SnapshotModeFileSystemActor::SnapshotModeFileSystemActor(const FileSystemContext& context,
                                                         const FileSystemParams& params,
                                                         const FileStoreBuilder& fileStoreBuilder,
                                                         const ShareAccessList& shares)
    : context(context)
    , params(params)
    , fileStoreBuilder(fileStoreBuilder)
    , shares(shares)
{}

SnapshotModeFileSystemActor::~SnapshotModeFileSystemActor() = default;

FsEntry SnapshotModeFileSystemActor::MakeRootEntry()
{
    // Read once: the owner of the process does not change while it runs.
    static const std::uint32_t userId = static_cast<std::uint32_t>(getuid());
    static const std::uint32_t groupId = static_cast<std::uint32_t>(getgid());
    FsEntry entry;
    entry.linkId = FileId::Root();
    entry.fileId = FileId::Root();
    entry.type = FsEntry::Type::Directory;
    entry.snapshotId = -1;
    entry.unixUserId = userId;
    entry.unixGroupId = groupId;
    entry.unixMode = RootUnixMode;
    return entry;
}

FileHandle SnapshotModeFileSystemActor::MakeRootHandle(std::uint32_t snapshotId)
{
    FileHandle handle;
    handle.linkId = FileId::Root();
    handle.fileId = FileId::Root();
    handle.handleNumber = NextFileHandleNumber();
    handle.snapshotId = static_cast<std::int32_t>(snapshotId);
    handle.type = FsEntry::Type::Directory;
    return handle;
}

void SnapshotModeFileSystemActor::OnStart()
{
    if (CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4)
    {
        // Version 0 lets the helper resolve the filespace version itself.
        nodeKvHelper = NodeKvHelper::Create(FilespaceVersion());
        RegisterProcedures();
        RegisterRequestBuilders();
    }
    const Config::SettingList settings = AwaitCall(
        GetCurrentPriority(), FindActor(SnapshotModeFileSystemActorLocal::ConfigManagerName),
        &ConfigManagerBase::RegisterActor,
        std::string(SnapshotModeFileSystemActorLocal::ConfigTargetName));
    const char* const childName =
        Mode() == SnapshotMode::allSnapshots ? AllSnapshotsChildName : SingleSnapshotChildName;
    childActor = CreateChild(childName, [this, &settings] { return MakeChild(settings); });
    try
    {
        RegisterSnapshotObserver();
    }
    catch (...)
    {
        // An actor whose start failed is never stopped, and neither would be its child: the
        // actor system's shutdown would wait for it until its deadline. Only the stop message
        // is sent here; nothing awaits inside the handler.
        Actor::StopChildren();
        throw;
    }
}

void SnapshotModeFileSystemActor::StopChildren()
{
    DeregisterSnapshotObserver();
    CallableActor::StopChildren();
}

std::unique_ptr<Actor>
SnapshotModeFileSystemActor::MakeChild(const Config::SettingList& settings) const
{
    switch (Mode())
    {
    case SnapshotMode::singleSnapshot:
        return std::make_unique<FileSystemActor>(context, params, shares, settings);
    case SnapshotMode::allSnapshots:
        return MakeAllSnapshotsChild(settings);
    default:
        return nullptr;
    }
}

void SnapshotModeFileSystemActor::RegisterProcedures()
{
    using Register =
        void (MetaStoreProcControl::*)(const std::string&, const MetaStoreProcDefinition&);
    // A snapshot's store has nothing to refresh from the hub: no "RefreshDir".
    for (const FileSystemStoredProcs::NamedProcedure& procedure :
         FileSystemStoredProcs::MakeProcedures(nodeKvHelper, NodeId(params.nodeId), false))
    {
        AwaitCall(GetCurrentPriority(), context.metaStore,
                  static_cast<Register>(&MetaStoreProcControl::RegisterProcedure), procedure.name,
                  procedure.definition);
    }
}

void SnapshotModeFileSystemActor::RegisterRequestBuilders()
{
    AwaitingCacheRegistrations cache(context.metaStore);
    RegisterFileSystemPrefetch(cache, nodeKvHelper,
                               SnapshotModeFileSystemActorLocal::SnapshotPrefetchLimits);
}

std::shared_ptr<SnapshotObservable::SnapshotHandler>
SnapshotModeFileSystemActor::MakeSnapshotHandler() const
{
    return std::make_shared<ActorEventHandler<SnapshotObserver, SnapshotObservable::SnapshotEntry>>(
        GetSelf(), &SnapshotObserver::OnSnapshotChanged);
}

void SnapshotModeFileSystemActor::RegisterSnapshotObserver()
{
    if (Mode() != SnapshotMode::singleSnapshot)
    {
        return;
    }
    const SnapshotObservable::SnapshotEntries entries =
        AwaitCall(GetCurrentPriority(), context.metaStore,
                  &SnapshotObservable::RegisterSnapshotHandler, MakeSnapshotHandler());
    if (!IsSingleSnapshotSynced(entries))
    {
        GetLogger().Log(LogLevel::Info, "Synchronizing snapshot ", context.snapshotId, " ...");
        snapshotUnavailable = true;
    }
}

bool SnapshotModeFileSystemActor::IsSingleSnapshotSynced(
    const SnapshotObservable::SnapshotEntries& entries) const
{
    for (const SnapshotObservable::SnapshotEntry& entry : entries)
    {
        if (entry.id == context.snapshotId)
        {
            return entry.synced;
        }
    }
    THROW_EXCEPTION(InvalidStateException(
        "Snapshot with ID " + std::to_string(static_cast<std::int32_t>(context.snapshotId)) +
        " doesn't exist!"));
}

void SnapshotModeFileSystemActor::OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry)
{
    if (entry.id != context.snapshotId)
    {
        return;
    }
    if (entry.state == SnapshotState::Valid)
    {
        if (entry.synced)
        {
            OnSnapshotSynced();
        }
        return;
    }
    GetLogger().Log(LogLevel::Warning, "The active snapshot ", entry.id,
                    " was deleted. Stopping the process...");
    // The view goes first: a failure to send the signal must not leave the deleted data shown.
    snapshotUnavailable = true;
    TerminateProcessOnce("The snapshot the filespace is linked on was deleted.");
}

void SnapshotModeFileSystemActor::OnSnapshotSynced()
{
    if (!snapshotUnavailable)
    {
        return;
    }
    GetLogger().Log(LogLevel::Info, "Snapshot ", context.snapshotId, " synced.");
    snapshotUnavailable = false;
    if (context.hostOs)
    {
        const boost::filesystem::path root;
        context.hostOs->NotifyFileChanged(root, FileId::Nil());
        context.hostOs->NotifyMetadataChanged(root);
        context.hostOs->NotifyAttributeChanged(root, FileId::Nil(), std::string());
    }
}

void SnapshotModeFileSystemActor::DeregisterSnapshotObserver()
{
    if (Mode() != SnapshotMode::singleSnapshot)
    {
        return;
    }
    // The store removes the handler that compares equal: same actor, same operation.
    AwaitCall(GetCurrentPriority(), context.metaStore,
              &SnapshotObservable::DeregisterSnapshotHandler, MakeSnapshotHandler());
}
