#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// Operations of the running filespace. The client cannot start its filespace yet, so each refuses
// with NotImplementedException rather than answer for a filespace that does not run.

FileSystem* FileSystemClient::GetFileSystem()
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemExtended* FileSystemClient::GetFileSystemExtended()
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemAudit* FileSystemClient::GetFileSystemAudit()
{
    THROW_EXCEPTION(NotImplementedException());
}

ExternalFiles* FileSystemClient::GetExternalFiles()
{
    THROW_EXCEPTION(NotImplementedException());
}

FilespaceClientInfo FileSystemClient::GetFilespaceInfo()
{
    THROW_EXCEPTION(NotImplementedException());
}

NodeInfo FileSystemClient::GetNodeIdentity()
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemState FileSystemClient::GetObjectStoreState()
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemState FileSystemClient::GetServiceState()
{
    THROW_EXCEPTION(NotImplementedException());
}

FilespaceProperties FileSystemClient::GetFilespaceProperties()
{
    THROW_EXCEPTION(NotImplementedException());
}

StartOptions FileSystemClient::GetStartOptions()
{
    THROW_EXCEPTION(NotImplementedException());
}

ObjectStoreLatency FileSystemClient::GetObjectStoreLatency()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemClient::IsVirtualRoot()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::shared_ptr<Auth::LoggedInUser> FileSystemClient::GetLoggedInUser()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::int32_t FileSystemClient::GetSyncPercentage()
{
    THROW_EXCEPTION(NotImplementedException());
}

ShareAccessList FileSystemClient::GetShareAccesses()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::GrantShareAccess(const Auth::PrincipalKey&, const std::string&,
                                        const Permissions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::RevokeShareAccess(const Auth::PrincipalKey&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::RegisterFileSystemObserver(FileSystemObserver*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::DeregisterFileSystemObserver(FileSystemObserver*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::InitializeFileSystem(const FileSystemInitParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ChangeObjectStoreParams(const FileSystemInitParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemClient::IsPasswordChangeRequired()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ChangePassword(const SecureString&, const SecureString&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::UpdateSsoTokens(const UserTokens&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::Start(const Auth::UserCredentials&, const StartOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::Stop()
{
    THROW_EXCEPTION(NotImplementedException());
}

MountOptions FileSystemClient::GetMountOptions()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ApplyRootPoint(const std::optional<std::string>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::OnMounted(const MountOptions&, const MountSettings&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ForwardHostNotification()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::OnUnmounted(const std::optional<MountError>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FilespaceActorRefs FileSystemClient::GetActorRefs()
{
    THROW_EXCEPTION(NotImplementedException());
}
