/*
 * Answers questions about a filespace and passes commands on to it, mostly by sending a message to
 * the actor that owns the state and blocking the caller until the reply comes. Plain getters
 * return what the client holds itself, and calls that depend on a login go through
 * AskUnlessLoggedOut with the user session. The mount calls store settings through the
 * configuration manager and tell the file-system actor. Since the answers come from members that
 * other steps of the client fill, several methods first check whether their source exists.
 */
#include "Actors/ActorLiveness.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingName.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/ShareManager.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Client/ClientHostCalls.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/MountSettingNames.h"
#include "FileSystem/Client/V3/MetadataServicesHostV3.h"
#include "FileSystem/Common/RemoteRekeyClient.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Session/HeartbeatAux.h"

#include <algorithm>
#include <string>

// The object stays owned by facade, so callers must not delete the pointer or use it after the
// facade is gone; it is null while there is no facade. The three getters below hand out the same
// object through its other interfaces.
FileSystem* FileSystemClient::GetFileSystem()
{
    return facade.get();
}

FileSystemExtended* FileSystemClient::GetFileSystemExtended()
{
    return facade.get();
}

FileSystemAudit* FileSystemClient::GetFileSystemAudit()
{
    return facade.get();
}

ExternalFiles* FileSystemClient::GetExternalFiles()
{
    return facade.get();
}

FileSystemState FileSystemClient::GetObjectStoreState()
{
    return AskObjectStoreState(params.actorSystem, fileSystem);
}

// Without a server session there is nothing to ask, and the answer is Deactivated. Otherwise the
// session itself says whether it is connected, so this call waits for a reply and is not a cheap
// read of a flag.
FileSystemState FileSystemClient::GetServiceState()
{
    if (!serverSession)
    {
        return FileSystemState::Deactivated;
    }
    return ExternalQuery<>::AwaitCall(0, serverSession, &HeartbeatAux::IsConnected)
               ? FileSystemState::Connected
               : FileSystemState::NotConnected;
}

FilespaceProperties FileSystemClient::GetFilespaceProperties()
{
    return properties;
}

StartOptions FileSystemClient::GetStartOptions()
{
    return startOptions;
}

ObjectStoreLatency FileSystemClient::GetObjectStoreLatency()
{
    // Both levels are taken from one reply, so read and write describe the same moment; two
    // separate queries could mix two states of the scheduler.
    const ObjectStoreInfo info = ExternalQuery<>::AwaitCall(
        0, layers.Get(BlockStoreLayer::ObjectScheduler), &ObjectStoreSchedulerBase::GetInfo);
    ObjectStoreLatency latency;
    latency.read = info.getLatencyLevel;
    latency.write = info.putLatencyLevel;
    return latency;
}

bool FileSystemClient::IsVirtualRoot()
{
    // Checked first so that a caller who comes too early gets a clear reason, and no message goes
    // to a file-system actor that may not exist yet.
    if (!started)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace is not started!"));
    }
    return ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::IsVirtualRoot);
}

std::shared_ptr<Auth::LoggedInUser> FileSystemClient::GetLoggedInUser()
{
    return AskUnlessLoggedOut(userSession, [this] {
        return ExternalQuery<>::AwaitCall(0, userSession,
                                          &Auth::SessionInfoProvider::GetLoggedInUser);
    });
}

bool FileSystemClient::IsAdminUser()
{
    // Nobody logged in holds no administrator rights.
    return AskUnlessLoggedOut(userSession, [this] {
        return ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::IsAdmin);
    });
}

std::int32_t FileSystemClient::GetSyncPercentage()
{
    // Without metadata services the empty reference fails the call: there is no progress to tell.
    const ActorRef synchronizer = metadataServices ? metadataServices->GetKeyStore() : ActorRef();
    return ExternalQuery<>::AwaitCall(0, synchronizer, &SynchronizerControl::GetSyncStatus)
        .progress;
}

ShareAccessList FileSystemClient::GetShareAccesses()
{
    return AskUnlessLoggedOut(userSession, [this] {
        return ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::GetUserShares);
    });
}

void FileSystemClient::GrantShareAccess(const Auth::PrincipalKey& principal,
                                        const std::string& share, const Permissions& permissions)
{
    // The arguments are captured by reference, so the lambda has to run before this method
    // returns; a deferred run would read references that are no longer valid.
    AskUnlessLoggedOut(userSession, [&] {
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::ShareManager::GrantAccess, principal,
                                   share, permissions);
    });
}

void FileSystemClient::RevokeShareAccess(const Auth::PrincipalKey& principal,
                                         const std::string& share)
{
    AskUnlessLoggedOut(userSession, [&] {
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::ShareManager::RevokeAccess, principal,
                                   share);
    });
}

void FileSystemClient::RegisterFileSystemObserver(FileSystemObserver* observer)
{
    RegisterObserverWithHost(hostOsActor, observer);
}

void FileSystemClient::DeregisterFileSystemObserver(FileSystemObserver* observer)
{
    DeregisterObserverFromHost(hostOsActor, observer);
}

MountOptions FileSystemClient::GetMountOptions()
{
    return ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::GetMountOptions);
}

// A given root point wins over the stored one even when it is empty; only a missing optional leads
// to the stored setting. With "/a" stored, an argument holding "/b" sends "/b", one holding an
// empty text sends the empty text, and no argument sends "/a". The actor is told in every case,
// also when the text is empty.
void FileSystemClient::ApplyRootPoint(const std::optional<std::string>& rootPoint)
{
    std::string text;
    if (rootPoint)
    {
        text = *rootPoint;
    }
    else
    {
        const Config::SettingList stored = ExternalQuery<>::AwaitCall(
            0, configManager, &ConfigManagerBase::GetSettings, MountSettingNames::Section);
        const auto found =
            std::find_if(stored.begin(), stored.end(), [](const Config::Setting& setting) {
                return setting.name == MountSettingNames::RootPoint;
            });
        // No stored root point: the whole filespace is shown.
        if (found != stored.end())
        {
            text = found->AsString();
        }
    }
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::OnRootPointSet, text);
}

// Writes only what the mount supplies and leaves the other stored settings as they are. The fields
// differ in what counts as missing: an empty mount point is skipped, while a label or root point
// that is present but empty is written and so replaces the stored text. Each value goes out in a
// call of its own, so a failure halfway leaves the earlier ones stored.
void FileSystemClient::StoreMountSettings(const MountSettings& mountSettings)
{
    const auto store = [this](const std::string& name, const std::string& value) {
        ExternalQuery<>::AwaitCall(
            0, configManager, &ConfigManagerBase::SetLocalConfig,
            Config::SettingList{
                Config::Setting(Config::JoinSettingName(MountSettingNames::Section, name), value)},
            ConfigManagerBase::CallerKind::Internal);
    };
    // The platform's own variant: the one the file-system actor reads at the next mount.
    if (!mountSettings.mountPoint.empty())
    {
        store(MountSettingNames::MountPointLinux, mountSettings.mountPoint);
    }
    if (mountSettings.label)
    {
        store(MountSettingNames::MountPointWindowsLabel, *mountSettings.label);
    }
    if (mountSettings.rootPoint)
    {
        store(MountSettingNames::RootPoint, *mountSettings.rootPoint);
    }
}

// The host object hears of the mount first, then the settings are stored, and the file-system
// actor comes last. An actor that is neither starting nor running is left out, but the settings
// are stored all the same. If storing them throws, the actor is not told of the mount.
void FileSystemClient::OnMounted(const MountOptions& options, const MountSettings& mountSettings)
{
    hostOs->OnMounted(options.mountPoint);
    StoreMountSettings(mountSettings);
    if (IsStartingOrRunning(fileSystem))
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::OnMounted, options);
    }
}

void FileSystemClient::ForwardHostNotification()
{
    hostOs->OnHostEventA();
}

void FileSystemClient::OnUnmounted(const std::optional<MountError>& error)
{
    NotifyUnmounted(*hostOs, fileSystem, facade.get(), error);
}

// Copies the references as they stand at the time of the call; an actor created or reset later
// does not show up in a result already handed out. Without metadata services the metadata store,
// key store and synchronizer places stay empty.
FilespaceActorRefs FileSystemClient::GetActorRefs()
{
    FilespaceActorRefs refs;
    if (metadataServices)
    {
        refs.metaStore = metadataServices->GetFileSystemMetaStore();
        refs.keyStore = metadataServices->GetFileSystemMetaStore();
        // Only a version-3 filespace runs a key-store synchronizer of its own; the later ones
        // synchronise inside the metadata store, which serves no synchronizer statistics, so
        // the place stays empty there and the synchronizer route is left out.
        if (const auto* v3 = dynamic_cast<const V3::MetadataServicesHost*>(metadataServices.get()))
        {
            refs.synchronizer = v3->GetSynchronizer();
        }
    }
    refs.configManager = configManager;
    refs.userSession = userSession;
    refs.snapshotManager = snapshotManager;
    refs.keyRangeLocking = keyRangeLocking;
    refs.telemetryClient = telemetryClient;
    refs.telemetryActor = telemetryActor;
    refs.fileSystem = fileSystem;
    refs.preloader = preloader;
    refs.compressor = layers.Get(BlockStoreLayer::Compressor);
    refs.cryptoStore = layers.Get(BlockStoreLayer::CryptoStore);
    // An all-snapshots mount serves its snapshots without the live file store.
    if (startOptions.mountKind != 2)
    {
        refs.fileStore = layers.Get(BlockStoreLayer::FileStore);
    }
    refs.dataCache = layers.Get(BlockStoreLayer::DataCache);
    refs.logStore = layers.Get(BlockStoreLayer::LogStore);
    refs.objectScheduler = layers.Get(BlockStoreLayer::ObjectScheduler);
    refs.remoteCache = remoteCache;
    return refs;
}

// Runs the rekey to its end on the calling thread. The client object lives only for this call and
// gets initManager as a raw pointer, so the manager has to stay in place until Run returns.
// Without metadata services the synchronizer reference it receives is empty.
void FileSystemClient::RemoteRekey()
{
    const ActorRef synchronizer = metadataServices ? metadataServices->GetKeyStore() : ActorRef();
    RemoteRekeyClient client("RemoteRekey", initManager.get(), configManager, synchronizer,
                             telemetryClient);
    client.Run();
}
