#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// The telemetry client. Not built yet: each refuses with NotImplementedException.

void FileSystemClient::CreateTelemetryClient()
{
    THROW_EXCEPTION(NotImplementedException());
}
