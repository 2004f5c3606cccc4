#include "Actors/ActorState.h"
#include "Actors/ExternalMethodEventHandler.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemAspects.h"
#include "FileSystem/Client/FileSystemControl.h"
#include "FileSystem/Client/FileSystemObservable.h"
#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/MemFileSystemClient.h"

#include <memory>

namespace {

using ObserverHandler =
    ExternalMethodEventHandler<FileSystemObserver, const FileSystemChangedArgs&>;

// Observer calls are answered by the host before the caller goes on (priority 10, as the
// hub-connected client sends them): once deregistration returns, the observer is called no more
// and may be freed.
constexpr MessagePriority ObserverPriority = 10;

} // namespace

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
    return nullptr;
}

ExternalFiles* MemFileSystemClient::GetExternalFiles()
{
    return nullptr;
}

FilespaceClientInfo MemFileSystemClient::GetFilespaceInfo()
{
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
    if (actorSystem == nullptr || !fileSystem)
    {
        return FileSystemState::Deactivated;
    }
    return ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::IsObjectStoreConnected)
               ? FileSystemState::Connected
               : FileSystemState::NotConnected;
}

FileSystemState MemFileSystemClient::GetServiceState()
{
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

void MemFileSystemClient::GrantShareAccess(const Auth::PrincipalKey& /*principal*/,
                                           const std::string& /*share*/,
                                           const Permissions& /*permissions*/)
{}

void MemFileSystemClient::RevokeShareAccess(const Auth::PrincipalKey& /*principal*/,
                                            const std::string& /*share*/)
{}

void MemFileSystemClient::RegisterFileSystemObserver(FileSystemObserver* observer)
{
    if (!hostOsActor)
    {
        return;
    }
    const std::shared_ptr<FileSystemChangeHandler> handler =
        std::make_shared<ObserverHandler>(observer, &FileSystemObserver::OnFileSystemChanged);
    ExternalQuery<>::AwaitCall(ObserverPriority, hostOsActor,
                               &FileSystemObservable::RegisterObserver, handler);
}

void MemFileSystemClient::DeregisterFileSystemObserver(FileSystemObserver* observer)
{
    if (!hostOsActor)
    {
        return;
    }
    const std::shared_ptr<FileSystemChangeHandler> handler =
        std::make_shared<ObserverHandler>(observer, &FileSystemObserver::OnFileSystemChanged);
    ExternalQuery<>::AwaitCall(ObserverPriority, hostOsActor,
                               &FileSystemObservable::DeregisterObserver, handler);
}

void MemFileSystemClient::InitializeFileSystem(const FileSystemInitParams& /*params*/)
{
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
    return ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::GetMountOptions);
}

void MemFileSystemClient::ApplyRootPoint(const std::optional<std::string>& rootPoint)
{
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::OnRootPointSet,
                               rootPoint.value_or(std::string()));
}

void MemFileSystemClient::OnMounted(const MountOptions& options, const MountSettings& /*settings*/)
{
    hostOs->OnMounted(options.mountPoint);
}

void MemFileSystemClient::ForwardHostNotification()
{}

void MemFileSystemClient::OnUnmounted(const std::optional<MountError>& error)
{
    hostOs->OnUnmounted();
    if (IsFileSystemRunning())
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::OnUnmounted, error);
    }
    if (!facade)
    {
        return;
    }
    const FileSystemPerformance performance = facade->GetPerformance();
    if ((performance.outstandingReads != 0 || performance.outstandingWrites != 0) &&
        facade->IsEnabled(LogLevel::Warning))
    {
        facade->Log(LogLevel::Warning,
                    "Unmounting with outstandingReads=", performance.outstandingReads,
                    ", outstandingWrites=", performance.outstandingWrites, " message='",
                    error ? error->message : std::string(), "'");
    }
}

FilespaceActorRefs MemFileSystemClient::GetActorRefs()
{
    FilespaceActorRefs refs;
    refs.metaStore = globalKeyStore;
    refs.keyStore = globalKeyStore;
    refs.configManager = configManager;
    refs.fileSystem = fileSystem;
    return refs;
}
