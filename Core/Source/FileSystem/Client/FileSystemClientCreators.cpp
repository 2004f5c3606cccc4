#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// The actor creators. Not built yet: each refuses with NotImplementedException.

ActorRef FileSystemClient::GetLowerBlockStore(BlockStoreLayer) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateCache()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateCryptoStore()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateCompressor()
{
    THROW_EXCEPTION(NotImplementedException());
}

ActorRef FileSystemClient::CreateTimeSyncProxy()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateTimeSyncActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateFileStoreActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateFileSystemActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateAuditor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreatePreloadManager()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateFileSystemAspects()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemClient::IsNfdFormForced()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateTelemetryActor()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CreateHostOS()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::unique_ptr<Actor> FileSystemClient::CreateFileSystemActor(const FileSystemContext&,
                                                               const FileSystemParams&,
                                                               const ShareAccessList&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::unique_ptr<Actor> FileSystemClient::MakeFileStore(std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::unique_ptr<Actor> FileSystemClient::MakeCacheAdapter()
{
    THROW_EXCEPTION(NotImplementedException());
}
