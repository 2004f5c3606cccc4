/*
 * Answers the queries and lifecycle calls of MemFileSystemClient, many of them with fixed values
 * or empty bodies. The interface getters hand out the one facade object under different types.
 * What needs live state is passed on: mount options and the root point go to the fileSystem actor
 * as blocking queries, observers to hostOsActor, and mount events to hostOs. The methods here only
 * read the client's members and assign none of them.
 */
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/ClientHostCalls.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/MemFileSystemClient.h"

#include <memory>

// The client keeps ownership. The pointer is valid only while facade holds the object, so callers
// must neither delete it nor keep it beyond the client.
FileSystem* MemFileSystemClient::GetFileSystem()
{
    return facade.get();
}

FileSystemExtended* MemFileSystemClient::GetFileSystemExtended()
{
    return facade.get();
}

FileSystemAudit* MemFileSystemClient::GetFileSystemAudit()
{
    return facade.get();
}

ExternalFiles* MemFileSystemClient::GetExternalFiles()
{
    return facade.get();
}

FilespaceClientInfo MemFileSystemClient::GetFilespaceInfo()
{
    // Two fields are filled here; all others keep the defaults of FilespaceClientInfo.
    FilespaceClientInfo info;
    info.fileSizeLimit = FileSizeLimit;
    info.initInfo.blockSize = BlockSize;
    return info;
}

NodeInfo MemFileSystemClient::GetNodeIdentity()
{
    return nodeInfo;
}

FileSystemState MemFileSystemClient::GetObjectStoreState()
{
    return AskObjectStoreState(actorSystem, fileSystem);
}

FileSystemState MemFileSystemClient::GetServiceState()
{
    // Derived from the members alone, without a message to an actor. A missing actor system or an
    // empty fileSystem reference is enough for Deactivated.
    return actorSystem != nullptr && fileSystem ? FileSystemState::Connected
                                                : FileSystemState::Deactivated;
}

FilespaceProperties MemFileSystemClient::GetFilespaceProperties()
{
    FilespaceProperties properties;
    properties.blockSize = BlockSize;
    return properties;
}

StartOptions MemFileSystemClient::GetStartOptions()
{
    return StartOptions();
}

ObjectStoreLatency MemFileSystemClient::GetObjectStoreLatency()
{
    return ObjectStoreLatency();
}

bool MemFileSystemClient::IsVirtualRoot()
{
    return false;
}

std::shared_ptr<Auth::LoggedInUser> MemFileSystemClient::GetLoggedInUser()
{
    // Null stands for "no user", so callers must test the result, even though IsAdminUser answers
    // true.
    return nullptr;
}

bool MemFileSystemClient::IsAdminUser()
{
    return true;
}

std::int32_t MemFileSystemClient::GetSyncPercentage()
{
    return 100;
}

ShareAccessList MemFileSystemClient::GetShareAccesses()
{
    return ShareAccessList();
}

// The grant is accepted and dropped: GetShareAccesses still returns an empty list afterwards.
void MemFileSystemClient::GrantShareAccess(const Auth::PrincipalKey& /*principal*/,
                                           const std::string& /*share*/,
                                           const Permissions& /*permissions*/)
{}

void MemFileSystemClient::RevokeShareAccess(const Auth::PrincipalKey& /*principal*/,
                                            const std::string& /*share*/)
{}

void MemFileSystemClient::RegisterFileSystemObserver(FileSystemObserver* observer)
{
    RegisterObserverWithHost(hostOsActor, observer);
}

void MemFileSystemClient::DeregisterFileSystemObserver(FileSystemObserver* observer)
{
    DeregisterObserverFromHost(hostOsActor, observer);
}

void MemFileSystemClient::InitializeFileSystem(const FileSystemInitParams& /*params*/)
{
    // Throws on every call, whatever the parameters, so callers cannot use it to set up the client
    // again.
    THROW_EXCEPTION(InvalidStateException("The filespace is already initialized!"));
}

void MemFileSystemClient::ChangeObjectStoreParams(const FileSystemInitParams& /*params*/)
{}

bool MemFileSystemClient::IsPasswordChangeRequired()
{
    return false;
}

void MemFileSystemClient::ChangePassword(const SecureString& /*oldPassword*/,
                                         const SecureString& /*newPassword*/)
{}

void MemFileSystemClient::UpdateSsoTokens(const UserTokens& /*tokens*/)
{}

void MemFileSystemClient::PrepareUnmount()
{}

MountOptions MemFileSystemClient::GetMountOptions()
{
    // Blocks the calling thread until the actor has answered.
    return ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::GetMountOptions);
}

void MemFileSystemClient::ApplyRootPoint(const std::optional<std::string>& rootPoint)
{
    // The actor receives a plain string, so an absent root point and an empty one look the same to
    // it: both arrive as "".
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::OnRootPointSet,
                               rootPoint.value_or(std::string()));
}

void MemFileSystemClient::OnMounted(const MountOptions& options, const MountSettings& /*settings*/)
{
    // Only the mount point is passed on; the other options and the settings are not used.
    hostOs->OnMounted(options.mountPoint);
}

void MemFileSystemClient::ForwardHostNotification()
{}

void MemFileSystemClient::OnUnmounted(const std::optional<MountError>& error)
{
    NotifyUnmounted(*hostOs, fileSystem, facade.get(), error);
}

FilespaceActorRefs MemFileSystemClient::GetActorRefs()
{
    FilespaceActorRefs refs;
    // Both roles are filled by one actor, so a message to metaStore and one to keyStore reach the
    // same receiver.
    refs.metaStore = globalKeyStore;
    refs.keyStore = globalKeyStore;
    refs.configManager = configManager;
    refs.fileSystem = fileSystem;
    refs.fileStore = fileStore;
    return refs;
}
