#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// The metadata environment set-up. Not built yet: each refuses with NotImplementedException.

void FileSystemClient::SetupMetadataEnv(const Auth::UserCredentials&, FilespaceVersion,
                                        const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemClient::IsFilespaceInitialized()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::shared_ptr<ServerCryptoConfig> FileSystemClient::CreateServerCryptoConfig()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateWebServiceFetcherActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateWebServiceClientActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::unique_ptr<Config::ConfigSettingsBuilder> FileSystemClient::CreateSettingsBuilder()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateIdServiceActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateConfigManager()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::SetFilespaceProperties(FilespaceVersion, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}
