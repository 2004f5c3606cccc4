#include "Zelto/Client/SystemInfo.h"

#include "Platform/Unix/MachineInfo.h"

SystemInfo ReadSystemInfo(const Poco::Util::AbstractConfiguration& configuration)
{
    const ExecutableVersion::Info& build = ExecutableVersion::current;
    SystemInfo info;
    info.osName = GetOsName();
    info.osVersion = GetMacOsVersion();
    info.architecture = configuration.getString("system.osArchitecture");
    info.nodeName = configuration.getString("system.nodeName");
    info.processId = configuration.getString("system.pid");
    info.currentDir = configuration.getString("system.currentDir");
    info.configDir = configuration.getString("configPath", "(empty)");
    info.logLevel = configuration.getString("logLevel", "info");
    info.version = build.version;
    info.versionFull = build.versionText;
    info.company = build.vendorName;
    info.product = build.productName;
    info.copyright = build.legalNotice;
    return info;
}

void LogSystemInfo(const SystemInfo& info, const Logger& log)
{
    if (!log.IsEnabled(LogLevel::Info))
    {
        return;
    }
    log.Log(LogLevel::Info, "Operating system: ", info.osName, " ", info.osVersion);
    log.Log(LogLevel::Info, "Architecture: ", info.architecture,
            IsProcessTranslated() ? " (translated)" : "");
    log.Log(LogLevel::Info, "Node name: ", info.nodeName);
    log.Log(LogLevel::Info, "Process ID: ", info.processId);
    log.Log(LogLevel::Info, "Current directory: ", info.currentDir);
    log.Log(LogLevel::Info, "Config directory: ", info.configDir);
    log.Log(LogLevel::Info, "Log level: ", info.logLevel);
    log.Log(LogLevel::Info, "Version: ", info.versionFull);
}
