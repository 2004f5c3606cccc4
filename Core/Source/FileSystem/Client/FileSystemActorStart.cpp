#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "Actors/CallActor.h"
#include "Actors/SingleOperation.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Client/ExternalFiles/ExternalFileSystemHelper.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"
#include "FileSystem/Client/FileIdHint.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/Helpers/DirectLinkHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/UserActivityTracker.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/VersionFileIdGenerator.h"
#include "Platform/Unix/MachineInfo.h"

#include <string>
#include <utility>
#include <vector>

namespace FileSystemActorStartLocal {

inline constexpr const char* SettingsTarget = "FileSystem";
inline constexpr const char* FilespaceConfigTarget = "FilespaceConfig";
inline constexpr const char* AuditDirName = ".zelto_audit";

} // namespace FileSystemActorStartLocal

void FileSystemActor::OnStart()
{
    prefetcherConfig.Validate();

    const MessagePriority priority = GetCurrentPriority();
    const std::shared_ptr<UserCryptoConfig> userCrypto =
        CallActor(priority, userSession, &Auth::SessionInfoProvider::GetUserCryptoConfig);
    // The link key stays a secure text from here on: it never reaches a log or an error.
    const SecureString linkKey = userCrypto ? userCrypto->GetConfigKey() : SecureString();
    const Auth::LoginEnvironmentData login =
        CallActor(priority, idService, &Auth::IdService::GetLoginEnvironment);
    MakeDirectLinkHelpers(linkKey, login);

    RegisterStoredProcedures();

    if (initialSettings.empty())
    {
        const std::vector<std::string> targets{FileSystemActorStartLocal::SettingsTarget,
                                               FileSystemActorStartLocal::FilespaceConfigTarget};
        Reconfigure(CallActor(priority, configManager, &ConfigManagerBase::RegisterActorForTargets,
                              std::string(FileSystemActorStartLocal::SettingsTarget), targets));
    }
    else
    {
        Reconfigure(initialSettings);
    }

    remoteUpdates = std::make_unique<RemoteUpdatesThrottler>(
        this, GetSelf().lock(), &KeyStoreChangeProcessor::ProcessChanges, 1);
    notifications = std::make_unique<OsNotifier>(*this, *hostOs);
    notifications->SetEnabled(false);

    if (GetLogger().IsEnabled(LogLevel::Info))
    {
        GetLogger().Log(LogLevel::Info, "Filespace running in full encryption mode");
    }
    LoadUsageCounters();
    externalFilesCreator =
        ExternalFilesCreator::Create(&GetLogger(), this, idService, configManager, objectScheduler);
    externalFileSystemHelper = std::make_unique<ExternalFileSystemHelper>(
        fileLayoutManager.get(), this, fileSystemHelper.get());
    CreateFileIdGenerator();
    RegisterForHeartbeat();
    RegisterPrefetchers();
    RegisterForMetaStore();
    RegisterForMetaStoreEviction();
    RegisterForConflictResolution();
    PinMetadataRanges();
    RegisterForStaleMetadata();
    CheckRootPoint();
    fileLocking->SetFileSystem(GetSelf());
    ScheduleInvalidatePathCache();

    const Auth::Principal principal =
        CallActor(priority, userSession, &Auth::SessionInfoProvider::GetPrincipal);
    userActivity = std::make_unique<UserActivityTracker>(
        metaStore, principal.key.name, principal.key.provider, principal.key.kind, params.nodeId);
    SetExtendedAttributeLimit();
    // What an earlier run left of keeping a conflict's losing side is carried on.
    if (!pendingCopies->All().empty() && fileStore && snapshotId == LiveSnapshot)
    {
        ScheduleConflictedCopies(0);
    }
}

void FileSystemActor::MakeDirectLinkHelpers(const SecureString& linkKey,
                                            const Auth::LoginEnvironmentData& login)
{
    directLinkGenerator = DirectLinkHelper::CreateGenerator(linkKey, login, pathManager.get());
    // The lookups call the actor's own operations directly, on its fiber, while it serves
    // GetEntryWithParentIdHint; they never outlive the finder that the actor owns.
    entryFinder = DirectLinkHelper::CreateFsEntryFinder(
        linkKey, [this](const FileId& id) { return GetEntryById(FileContext(id, id, -1)); },
        [this](const boost::filesystem::path& entryPath) { return GetEntry(entryPath, 0); },
        pathManager.get());
}

void FileSystemActor::LoadUsageCounters()
{
    const std::pair<Tuple, void (FileSystemHelper::*)(std::int64_t)> counters[] = {
        {StatsKvHelper::MakeDataSizeKey(), &FileSystemHelper::SetDataSize},
        {StatsKvHelper::MakeEntriesNumberKey(), &FileSystemHelper::SetEntriesCount},
        {StatsKvHelper::MakeUsedStorageKey(), &FileSystemHelper::SetStorageSize},
        {StatsKvHelper::MakeExternalFilesSizeKey(), &FileSystemHelper::SetExternalFilesSize},
        {StatsKvHelper::MakeExternalFilesCountKey(), &FileSystemHelper::SetExternalFilesCount},
    };
    for (const auto& [key, set] : counters)
    {
        KeyRangeQuery query(KvHelperSupport::MakeSingleKeyRange(key));
        query.snapshotId = snapshotId;
        const std::unique_ptr<TupleIterator> record =
            CallActor(GetCurrentPriority(), metaStore, &TupleKeyStore::GetIterator, query);
        std::uint64_t value = 0;
        if (record->IsValid())
        {
            basicTypesKvHelper->ParseUint64Value(record->GetValue(), value);
        }
        ((*fileSystemHelper).*set)(static_cast<std::int64_t>(value));
    }
}

void FileSystemActor::CreateFileIdGenerator()
{
    PreassignedFileId auditDir;
    auditDir.key.parent = FileId::Root();
    auditDir.key.name = FileSystemActorStartLocal::AuditDirName;
    auditDir.id = FileId::AuditDir();
    std::optional<FileId> hint;
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        // The node's newest entry tells where its ids continue, even where the generator's own
        // record was lost with a rebuilt store.
        const NodeId node(params.nodeId);
        hint =
            AwaitFileIdHint(metaStore, TupleRange(MakeTuple(FileId(node, 0)),
                                                  MakeTuple(FileId(node, Version::MaxCounter()))));
    }
    else
    {
        RefreshFileIdGeneratorRecord();
    }
    auto generator = std::make_unique<VersionFileIdGenerator>(this, NodeId(params.nodeId), hint,
                                                              std::vector{auditDir});
    fileSystemManager->Start(generator.get());
    // Kept only once the manager runs on it: the stop releases it through the manager.
    fileIdGenerator = std::move(generator);
}

void FileSystemActor::CheckRootPoint()
{
    try
    {
        pathManager->GetEntry(mountOptions.rootPoint, QueryPathFlags::FollowLink);
    }
    catch (const InvalidPathException&)
    {
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning, "Root point not found: ", mountOptions.rootPoint);
        }
    }
}

void FileSystemActor::SetExtendedAttributeLimit()
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V7)
    {
        return;
    }
    const std::optional<std::uint32_t> limit = GetMaxExtendedAttributeSize();
    maxAttributeSize = limit.value_or(0);
    attributeSizeLimited = limit.has_value();
}

void FileSystemActor::StopChildren()
{
    OnStop();
    CallableActor::StopChildren();
}

void FileSystemActor::OnStop()
{
    // A flush that fails must not keep the registrations below from being undone.
    ExecuteGuarded([this] { Flush(); },
                   [this](const std::exception_ptr& error) {
                       if (GetLogger().IsEnabled(LogLevel::Warning))
                       {
                           GetLogger().Log(
                               LogLevel::Warning,
                               ExceptionToString(error, "*** ", ExceptionDetails::Detailed));
                       }
                   });
    // Each deregistration is on its own: one that fails leaves the others to run.
    ExecuteSafe([this] { UnregisterFromMetaStoreEviction(); });
    if (snapshotId == LiveSnapshot)
    {
        ExecuteSafe([this] { UnregisterFromMetaStore(); });
        ExecuteSafe([this] { UnregisterFromConflictResolution(); });
        ExecuteSafe([this] { UnregisterFromStaleMetadata(); });
    }
    ExecuteSafe([this] { UnregisterFromHeartbeat(); });
    if (remoteUpdates)
    {
        remoteUpdates->Stop();
    }
    if (notifications)
    {
        notifications->Stop();
    }
    if (fileIdGenerator)
    {
        ExecuteSafe([this] { fileSystemManager->Stop(); });
    }
    singleOperation->Stop();
}
