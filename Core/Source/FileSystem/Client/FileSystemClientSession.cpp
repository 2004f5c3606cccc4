#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

#include <boost/uuid/uuid_io.hpp>

// The hub session, the login and the user session. Not built yet: each refuses with
// NotImplementedException.

std::string FileSystemClient::GetServiceAddress(const std::string& service) const
{
    const std::string filespace = boost::uuids::to_string(params.filespaceId);
    if (params.remoteAddressing == 0)
    {
        return "actor.direct://local/" + filespace + "/" + service;
    }
    return params.transportScheme + "://" + filespace + "/" + filespace + "/" + service;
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
