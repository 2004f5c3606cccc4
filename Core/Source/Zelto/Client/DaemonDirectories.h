#pragma once

// Where the daemon keeps its files: the configuration directory (settings file, process log,
// event-trace dumps) and the root directory of the client data. Both default to the data
// directory ".zelto" in the home folder and take the sub-directory "instance_%03d" when
// "instanceId" is not 0 (the configuration directory always, the root only when defaulted).
// Every function reads and writes the process configuration; the daemon calls them under its
// mutex.

#include "Common/FileSystem/PathPair.h"
#include "Common/Log/Logger.h"

#include <Poco/Path.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <cstdint>
#include <string>

// The home directory (HOME, else the password database, else "/") with ".zelto/" appended.
std::string GetDefaultDataDir();

// "instanceId" as the daemon uses it: an unsigned 16-bit number (65536 is 0, 65537 is 1).
uint16_t GetInstanceId(const Poco::Util::AbstractConfiguration& configuration);

// Makes `path` a directory path and appends "instance_%03d" when "instanceId" is not 0.
void AppendInstanceDir(const Poco::Util::AbstractConfiguration& configuration, Poco::Path& path);

// Resolves "configPath" (default: the data directory) with its instance sub-directory to an
// absolute directory path, writes it back, logs "Config directory set to <path>" and returns it.
std::string SetUpConfigDir(Poco::Util::AbstractConfiguration& configuration, const Logger& log);

// The root directory path from "rootPath" (default: the data directory with the instance
// sub-directory), without touching the disk.
Poco::Path SetUpRootPath(const Poco::Util::AbstractConfiguration& configuration);

// Resolves the root directory, creates it (each missing directory 0700, only its user may enter)
// and writes its absolute path to "rootPath" when that differs. Logs and throws InitException
// "Initialization error." when it cannot be created or is neither a directory nor a device;
// "rootPath" is then left as it was.
Poco::Path SetUpRootDir(Poco::Util::AbstractConfiguration& configuration, const Logger& log);

// The client's directory pair cut out of the root path: a trailing instance sub-directory and a
// ".zelto" above it move into the relative part ("/u/.zelto/instance_003/" with 3 gives "/u/" and
// ".zelto/instance_003/").
PathPair MakeClientDirs(const std::string& rootPath, uint16_t instanceId);

// Points the default logger at "<configPath><application.executableBaseName>.log" with 10 archives
// and logs the process image and the local time; nothing when "ephemeral" is true.
void SetUpFileLog(const Poco::Util::AbstractConfiguration& configuration);
