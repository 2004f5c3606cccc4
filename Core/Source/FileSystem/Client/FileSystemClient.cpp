#include "FileSystem/Client/FileSystemClient.h"

#include "Actors/ActorSystem.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/UuidHelpers.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Node/Node.h"
#include "Platform/Unix/MachineInfo.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <string>

namespace {

// Answers every lookup with its default, for a client built without settings.
const BasicSettings& EmptySettings()
{
    static const BasicSettings empty;
    return empty;
}

// What every telemetry record of this client carries about the process and the machine. A missing
// process configuration reads as an empty one, so every key takes its default.
TelemetryProperties MakeBaseTelemetryProperties(const Poco::Util::AbstractConfiguration* given)
{
    const Poco::AutoPtr<Poco::Util::MapConfiguration> empty(new Poco::Util::MapConfiguration);
    const Poco::Util::AbstractConfiguration& config = given != nullptr ? *given : *empty;
    const std::string platformUuid = GetPlatformUuid();
    return {
        {"ClientVersion",
         config.getString("telemetry.componentVersion", ExecutableVersion::current.versionText)},
        {"OsName", GetOsName()},
        {"OsVersion", GetMacOsVersion()},
        {"Architecture", config.getString("system.osArchitecture", "")},
        {"MachineName", config.getString("system.nodeName", "")},
        {"HypervisorName", GetHypervisorVendor()},
        {"HashedMachineId", NameToUuidString(platformUuid.data(), platformUuid.size())},
        {"DaemonInstance", std::to_string(config.getUInt64("instanceId", 0))},
        {"RootDir", config.getString("rootPath", "")},
        {"ConfigDir", config.getString("configPath", "")},
        {"ApplicationMode",
         config.getBool("application.runAsService", false) ? "service" : "daemon"},
        {"RootLogLevel", config.getString("logLevel", "")},
        {"Application", config.getString("telemetry.application", "ZeltoDaemon")},
        // The web service knows this client under the platform it was first built for.
        {"Platform", "OSX"},
    };
}

} // namespace

FileSystemClient::FileSystemClient(FileSystemClientParams clientParams)
    : Logger("FileSystemClient")
    , params(std::move(clientParams))
    , hostOs(std::make_shared<NullHostOS>())
    , baseTelemetryProperties(MakeBaseTelemetryProperties(params.processConfig))
{
    // The guard gets a map of its own: it may keep what it is given beyond this client's copy.
    startupGuard = params.startupGuardFactory(params.clientDirs,
                                              MakeBaseTelemetryProperties(params.processConfig));
    settings = params.settings != nullptr ? params.settings : &EmptySettings();
}

FileSystemClient::~FileSystemClient()
{
    ExecuteGuarded([this] { Stop(); },
                   [this](const std::string& error) {
                       Log(LogLevel::Error, "Failed to stop filespace client: ", error);
                   },
                   ExceptionDetails::Detailed);
    BlockBufferPool::Instance().Drain();
}

ActorSystem& FileSystemClient::System() const
{
    return *params.actorSystem;
}

void FileSystemClient::Status(Stage stage, const std::string& text) const
{
    params.statusCallback(stage, text);
}
