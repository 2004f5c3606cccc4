#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// The hub session, the login and the user session. Not built yet: each refuses with
// NotImplementedException.

std::string FileSystemClient::GetServiceAddress(const std::string&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::SetupServerSession()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::Login(const Auth::UserCredentials&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::LoginGuarded(const std::function<void()>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateUserSessionActor(const std::shared_ptr<ServerCryptoConfig>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::UserSessionLogin(const Auth::UserCredentials&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::UserSessionLogout()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::StopUserSession()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::StopHeartbeat()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateKeyRangeLockingProxy()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateFileLockingClient()
{
    THROW_EXCEPTION(NotImplementedException());
}
