/*
 * Subscribes the actors and objects of a mounted filespace to one another's events and takes some
 * of those subscriptions back at stop. The Make methods build a handler from the references the
 * client holds at that moment, the Connect methods hand it to the observable and wait for the
 * answer, and the Disconnect methods build it again to have it removed. A handler's target
 * therefore has to exist before its Connect method runs and stay the same until the removal. The
 * root-point handler differs: it is built once and kept in a member.
 */
#include "Actors/ActorEventHandler.h"
#include "Actors/ActorLiveness.h"
#include "Actors/ExternalMethodEventHandler.h"
#include "Actors/ExternalQuery.h"
#include "Audit/AuditorBase.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/RootPointChangedEvent.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "FileSystem/Auth/UserStateObserver.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfigObservableBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"

#include <functional>
#include <string>

// The connections between the actors of a running filespace. Each handler is built the same way
// for its registration and for its removal, so that the observable finds the one it holds.

namespace {

constexpr std::uint8_t AllSnapshotsMount = 2;
// Removals at stop go ahead of the observable's ordinary work.
constexpr MessagePriority RemovalPriority = 10;

} // namespace

std::shared_ptr<EventHandlerBase<bool>> FileSystemClient::MakeSchedulerEventsHandler() const
{
    return std::make_shared<ActorEventHandler<FileSystemControl, bool>>(
        fileSystem, &FileSystemControl::SetObjectStoreConnected);
}

std::shared_ptr<EventHandlerBase<bool>> FileSystemClient::MakeCacheEventsHandler() const
{
    return std::make_shared<ActorEventHandler<FileSystemControl, bool>>(
        fileSystem, &FileSystemControl::SetCacheRunning);
}

std::shared_ptr<EventHandlerBase<const HubTimeInfo&>> FileSystemClient::MakeHubTimeHandler() const
{
    // The handler gets a bare pointer and no share in the facade's ownership. A null facade is not
    // caught here; ConnectHubTime checks for it first.
    return std::make_shared<ExternalMethodEventHandler<FileSystemAspects, const HubTimeInfo&>>(
        facade.get(), &FileSystemAspects::SyncHubTime);
}

std::shared_ptr<EventHandlerBase<>> FileSystemClient::MakeUserDeletedHandler()
{
    // The handler points at this client without keeping it alive, so DisconnectUserState has to
    // take it back while the client still exists.
    return std::make_shared<ExternalMethodEventHandler<FileSystemClient>>(
        this, &FileSystemClient::OnUserDeleted);
}

std::shared_ptr<EventHandlerBase<bool>> FileSystemClient::MakePrivilegesHandler()
{
    return std::make_shared<ExternalMethodEventHandler<FileSystemClient, bool>>(
        this, &FileSystemClient::OnPrivilegesChanged);
}

std::shared_ptr<EventHandlerBase<bool>> FileSystemClient::MakeRemoteCachePrivilegesHandler() const
{
    // The remote cache hears of a privilege change directly from the user session, independently
    // of the client's own handler, which only passes the news to the facade.
    return std::make_shared<ActorEventHandler<Auth::UserStateObserver, bool>>(
        remoteCache, &Auth::UserStateObserver::OnPrivilegesChanged);
}

std::shared_ptr<EventHandlerBase<const std::optional<RemoteCacheConfiguration>&>>
FileSystemClient::MakeRemoteCacheConfigHandler() const
{
    // The target is the object scheduler while the observed side is the remote cache, so
    // configuration changes flow from the cache to the scheduler. The layer is looked up on each
    // call, and removal needs the same scheduler still in place.
    return std::make_shared<
        ActorEventHandler<RemoteCacheControl, const std::optional<RemoteCacheConfiguration>&>>(
        layers.Get(BlockStoreLayer::ObjectScheduler),
        &RemoteCacheControl::ChangedRemoteCacheConfiguration);
}

void FileSystemClient::ConnectSchedulerEvents()
{
    const ActorRef& scheduler = layers.Get(BlockStoreLayer::ObjectScheduler);
    // A filespace built without this layer has no connection events, and the step is skipped
    // rather than refused.
    if (scheduler)
    {
        ExternalQuery<>::AwaitCall(0, scheduler, &StoreSchedulerEventSource::AddConnectionHandler,
                                   MakeSchedulerEventsHandler());
    }
}

void FileSystemClient::ConnectCacheEvents()
{
    const ActorRef& dataCache = layers.Get(BlockStoreLayer::DataCache);
    if (dataCache)
    {
        ExternalQuery<>::AwaitCall(0, dataCache, &BlockStore::CacheControl::AddEnabledHandler,
                                   MakeCacheEventsHandler());
    }
}

void FileSystemClient::GiveFileSystemToFileStore()
{
    const ActorRef& fileStore = layers.Get(BlockStoreLayer::FileStore);
    // An all-snapshots mount has no live file store to prefetch for.
    if (startOptions.mountKind != AllSnapshotsMount && fileStore)
    {
        ExternalQuery<>::AwaitCall(0, fileStore, &BlockStore::PrefetcherControl::SetFileSystemActor,
                                   fileSystem);
    }
}

void FileSystemClient::GiveFileSystemToUserSession()
{
    // There is no test for an empty reference as there is for the layers: the user session and the
    // file-system actor must both exist by now.
    ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSessionControl::SetFileSystemActor,
                               fileSystem);
}

void FileSystemClient::ConnectAuditSettings()
{
    // StopAuditor undoes this subscription with a handler from the same MakeAuditSettingsHandler,
    // so a change to how that handler is built affects both ends.
    ExternalQuery<>::AwaitCall(0, auditor, &AuditorBase::SubscribeSettingChanges,
                               MakeAuditSettingsHandler());
}

void FileSystemClient::ConnectHubTime()
{
    // Checked before the handler is made, because the handler would otherwise be registered with a
    // null target and fail only when a time sample arrives.
    if (!facade)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system facade does not exist."));
    }
    ExternalQuery<>::AwaitCall(0, timeSyncActor, &TimeSyncActorBase::RegisterHubTimeHandler,
                               MakeHubTimeHandler());
}

void FileSystemClient::ConnectRootPoint()
{
    // This test comes ahead of the facade check, so an all-snapshots mount may call the method
    // without having a facade.
    if (startOptions.mountKind == AllSnapshotsMount)
    {
        return;
    }
    if (!facade)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system facade does not exist."));
    }
    // The file system tells its observers apart by the handler's pointer alone: a second
    // registration must hand over the same one to stay one subscription.
    if (!rootPointHandler)
    {
        // The lambda captures the facade's address, not the client, so the stored handler is good
        // only for as long as this facade exists.
        FileSystemAspects* const aspects = facade.get();
        rootPointHandler = std::make_shared<const std::function<void(const std::string&)>>(
            [aspects](const std::string& rootPoint) { aspects->OnRootPointChanged(rootPoint); });
    }
    const RootPointChangedEvent::Handler handler = rootPointHandler;
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::RegisterRootPointObserver,
                               handler);
}

void FileSystemClient::ConnectRemoteCacheConfig()
{
    // Both ends are needed: the remote cache to observe and the scheduler to receive what it
    // reports.
    if (remoteCache && layers.Get(BlockStoreLayer::ObjectScheduler))
    {
        ExternalQuery<>::AwaitCall(0, remoteCache,
                                   &RemoteCacheConfigObservableBase::RegisterObserver,
                                   MakeRemoteCacheConfigHandler());
    }
}

void FileSystemClient::ConnectUserState()
{
    ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserStateObservable::AddUserDeletedHandler,
                               MakeUserDeletedHandler());
    ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserStateObservable::AddAdminChangedHandler,
                               MakePrivilegesHandler());
    // The admin event then has two subscribers, the client and the remote cache, each with its own
    // handler and its own removal in DisconnectUserState.
    if (remoteCache)
    {
        ExternalQuery<>::AwaitCall(0, userSession,
                                   &Auth::UserStateObservable::AddAdminChangedHandler,
                                   MakeRemoteCachePrivilegesHandler());
    }
}

void FileSystemClient::DisconnectUserState()
{
    // When the session is neither starting nor running, all removals are skipped, the remote
    // cache's included.
    if (!IsStartingOrRunning(userSession))
    {
        return;
    }
    ExternalQuery<>::AwaitCall(RemovalPriority, userSession,
                               &Auth::UserStateObservable::RemoveUserDeletedHandler,
                               MakeUserDeletedHandler());
    ExternalQuery<>::AwaitCall(RemovalPriority, userSession,
                               &Auth::UserStateObservable::RemoveAdminChangedHandler,
                               MakePrivilegesHandler());
    // Connecting asks only whether the reference is set, while this asks whether the actor is
    // alive. The remote cache's handler is thus removed only if this runs before that actor is
    // stopped.
    if (IsStartingOrRunning(remoteCache))
    {
        ExternalQuery<>::AwaitCall(RemovalPriority, userSession,
                                   &Auth::UserStateObservable::RemoveAdminChangedHandler,
                                   MakeRemoteCachePrivilegesHandler());
    }
}

void FileSystemClient::DisconnectRemoteCacheConfig()
{
    const ActorRef& scheduler = layers.Get(BlockStoreLayer::ObjectScheduler);
    // The removal is sent to the remote cache, but the scheduler must be alive too, since it is
    // the target the handler is rebuilt from.
    if (IsStartingOrRunning(remoteCache) && IsStartingOrRunning(scheduler))
    {
        ExternalQuery<>::AwaitCall(RemovalPriority, remoteCache,
                                   &RemoteCacheConfigObservableBase::DeregisterObserver,
                                   MakeRemoteCacheConfigHandler());
    }
}
