#include "FileSystem/Client/FileSystemClient.h"

#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileSystem/Client/FileSystemAspects.h"
#include "FileSystem/Client/NullHostOS.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Node/Node.h"

namespace {

// Answers every lookup with its default, for a client built without settings.
const BasicSettings& EmptySettings()
{
    static const BasicSettings empty;
    return empty;
}

} // namespace

FileSystemClient::FileSystemClient(FileSystemClientParams clientParams)
    : Logger("FileSystemClient")
    , params(std::move(clientParams))
    , hostOs(std::make_shared<NullHostOS>())
{
    startupGuard = params.startupGuardFactory(params.clientDirs, baseTelemetryProperties);
    settings = params.settings != nullptr ? params.settings : &EmptySettings();
}

FileSystemClient::~FileSystemClient()
{
    try
    {
        TearDownMetadataEnv();
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "Failed to stop filespace client: ", error.what());
    }
}

ActorSystem& FileSystemClient::System() const
{
    return *params.actorSystem;
}

void FileSystemClient::Status(Stage stage, const std::string& text) const
{
    params.statusCallback(stage, text);
}
