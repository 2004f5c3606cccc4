#pragma once

#include "Common/Log/Logger.h"
#include "Common/Utils/ExecutableVersion.h"

#include <Poco/Util/AbstractConfiguration.h>

#include <string>

// The daemon's system information; the field names are also the keys of its information answer.
// A plain value: the daemon guards its copy and hands out copies.
struct SystemInfo
{
    std::string osName;
    std::string osVersion;
    std::string architecture;
    std::string nodeName;
    std::string processId;
    std::string currentDir;
    std::string configDir;
    std::string logLevel;
    ExecutableVersion::SemVer version;
    std::string versionFull;
    std::string company;
    std::string product;
    std::string copyright;
};

// Fills the record from the platform, the build and the keys "system.osArchitecture",
// "system.nodeName", "system.pid", "system.currentDir" (required: the configuration's not-found
// error otherwise), "configPath" (default "(empty)") and "logLevel" (default "info").
SystemInfo ReadSystemInfo(const Poco::Util::AbstractConfiguration& configuration);

// Logs the record at information level, one line a field.
void LogSystemInfo(const SystemInfo& info, const Logger& log);
