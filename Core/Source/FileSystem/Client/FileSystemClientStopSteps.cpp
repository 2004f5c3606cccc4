#include "Actors/ActorLiveness.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSystem/RootPointChangedEvent.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Client/V3/MetadataServicesHostV3.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"

#include <chrono>
#include <future>

// The stop steps of the filespace, one per actor or group. Each tolerates an actor that was never
// made or that failed, so a stop after a partial start takes down what exists.

namespace {

// The host-OS actor's stop goes ahead of the notifications queued for it.
constexpr MessagePriority HostOsStopPriority = 10;

} // namespace

void FileSystemClient::PushLastChanges()
{
    if (!metadataServices)
    {
        return;
    }
    // Only a version-3 filespace runs a synchronizer of its own; the later ones synchronise
    // inside the metadata store.
    const auto* v3 = dynamic_cast<const V3::MetadataServicesHost*>(metadataServices.get());
    const ActorRef synchronizer =
        v3 != nullptr ? v3->GetSynchronizer() : metadataServices->GetKeyStore();
    if (!IsStartingOrRunning(synchronizer))
    {
        return;
    }
    std::future<void> pass =
        ExternalQuery<>::SendCall(0, synchronizer, &SynchronizerControl::Synchronize);
    if (pass.wait_for(std::chrono::seconds(LastPushSeconds)) != std::future_status::ready)
    {
        Log(LogLevel::Warning, "The last synchronisation did not end within ",
            std::to_string(LastPushSeconds), " s; what it did not push waits for the next link.");
        return;
    }
    try
    {
        pass.get();
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Warning, "The last synchronisation failed: ", error.what());
    }
}

void FileSystemClient::StopPreloader()
{
    if (IsStartingOrRunning(preloader))
    {
        System().StopActor(preloader, StopTimeoutSeconds);
    }
    preloader.reset();
}

void FileSystemClient::StopFileSystemActor()
{
    // Only a reachable object store can take the open data; with it lost the data stays in the
    // local cache, which uploads it at the next start.
    if (facade && GetObjectStoreState() == FileSystemState::Connected)
    {
        ExecuteSafe([this] { facade->FlushAll(); });
    }
    const ActorRef& scheduler = layers.Get(BlockStoreLayer::ObjectScheduler);
    if (IsStartingOrRunning(scheduler))
    {
        ExternalQuery<>::AwaitCall(0, scheduler,
                                   &StoreSchedulerEventSource::RemoveConnectionHandler,
                                   MakeSchedulerEventsHandler());
        ExternalQuery<>::AwaitCall(0, scheduler, &ObjectStoreSchedulerBase::Disconnect);
    }
    const ActorRef& dataCache = layers.Get(BlockStoreLayer::DataCache);
    if (IsStartingOrRunning(dataCache))
    {
        ExternalQuery<>::AwaitCall(0, dataCache, &BlockStore::CacheControl::DisableBackendWrites);
        ExternalQuery<>::AwaitCall(0, dataCache, &BlockStore::CacheControl::RemoveEnabledHandler,
                                   MakeCacheEventsHandler());
    }
    if (IsStartingOrRunning(userSession))
    {
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSessionControl::SetFileSystemActor,
                                   ActorRef());
    }
    // Each handler into the facade goes with the liveness of its own observable: a failed
    // "FileSystem" must not leave the hub-time handler behind, nor the other way round.
    if (rootPointHandler && IsStartingOrRunning(fileSystem))
    {
        const RootPointChangedEvent::Handler handler = rootPointHandler;
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::DeregisterRootPointObserver,
                                   handler);
    }
    rootPointHandler.reset();
    if (facade && IsStartingOrRunning(timeSyncActor))
    {
        ExternalQuery<>::AwaitCall(0, timeSyncActor, &TimeSyncActorBase::DeregisterHubTimeHandler,
                                   MakeHubTimeHandler());
    }
    if (facade)
    {
        // Callers still inside the facade get its stopped error instead of waiting on an actor
        // that goes away.
        facade->Stop();
    }
    System().StopActor(fileSystem, StopTimeoutSeconds);
    facade.reset();
}

void FileSystemClient::StopFileLocking()
{
    System().StopActor(fileLockingClient, StopTimeoutSeconds);
    fileLockingClient.reset();
}

void FileSystemClient::StopHostOS()
{
    System().StopActor(hostOsActor, HostOsStopPriority, StopTimeoutSeconds);
    hostOs = std::make_shared<NullHostOS>();
    hostOsActor.reset();
}

void FileSystemClient::StopTimeSync()
{
    System().StopActor(timeSyncActor, StopTimeoutSeconds);
    timeSyncActor.reset();
    System().StopActor(timeSyncProxy, StopTimeoutSeconds);
    timeSyncProxy.reset();
}

void FileSystemClient::StopTelemetryActors()
{
    System().StopActor(telemetryActor, StopTimeoutSeconds);
    telemetryActor.reset();
    if (webServiceHeaders)
    {
        System().StopActor(webServiceHeaders, StopTimeoutSeconds);
    }
}
