#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// The metadata environment services. Not built yet: each refuses with NotImplementedException.

StartupFlag FileSystemClient::ReadStartupRecoveryRequest()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateAtomicCounterProxy()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateEpochProxy()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateNode()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateSnapshotManager()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateMetadataServices()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateEpochManager()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateFileSystemInitManager()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::RegisterRequestBuilders()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::InitializeSessionServices(const std::shared_ptr<ServerCryptoConfig>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::unique_ptr<MetadataServicesHost>
FileSystemClient::MakeMetadataServicesHost(const MetadataServicesParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}
