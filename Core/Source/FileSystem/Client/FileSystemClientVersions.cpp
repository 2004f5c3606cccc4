#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// The filespace and key-stack version checks. Not built yet: each refuses with
// NotImplementedException.

KeyStackVersion FileSystemClient::GetRemoteKeyStackVersion(ActorSystem*, FilespaceVersion)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ValidateKeyStackVersion(FilespaceVersion, KeyStackVersion) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::CheckFilespaceVersion(FilespaceVersion) const
{
    THROW_EXCEPTION(NotImplementedException());
}
