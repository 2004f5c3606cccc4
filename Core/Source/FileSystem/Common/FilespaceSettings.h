#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The settings in which a filespace keeps its own description, all in the global scope: what
// was fixed when it was initialised ("FilespaceInit"), its object-store configuration and legacy
// limits ("FilespaceConfig"), the state of a remote rotation of its object-store credentials
// ("RemoteRekey"), and the "FileSystem" limits and access mode of filespaces below version 7.
// Each function builds its list once, on its first call (thread-safe), and returns the same list
// ever after, its entries in a fixed order.

namespace Config {

// The 8 initialisation records: fileSystemName ... RSAPublic. Nobody may edit them.
const SettingDefinitionList& GetFilespaceInitSettings();

// The 17 object-store and limit settings: blockSize ... storageLimit. Only the three limits
// ("dataLimit", "entriesLimit", "storageLimit") may be edited, by an administrator.
const SettingDefinitionList& GetFilespaceConfigSettings();

// The 4 texts of a remote credential rotation: pendingAccessKeyId, pendingSecretKey,
// rotatedAccessKeyId, rotatedSecretKey. An administrator may edit them: they make every client
// adopt new object-store credentials, so an ordinary user must not.
const SettingDefinitionList& GetRemoteRekeySettings();

// The 6 "FileSystem" definitions of filespaces below version 7: MaxFsSize, MaxFsEntries,
// MaxStorageSize, MaxExternalFilesSize, MaxExternalFilesCount (administrators may edit them)
// and FileSystemAccessMode (nobody may). Version 7 and above use GetFileSystemLimitSettings.
const SettingDefinitionList& GetLegacyFileSystemLimitSettings();

} // namespace Config

// A "FileSystem" limit's full key and the full key of its "FilespaceConfig" counterpart.
using LimitSettingCounterpart = std::pair<std::string, std::string>;

// "dataLimit" for "MaxFsSize", "entriesLimit" for "MaxFsEntries", "storageLimit" for
// "MaxStorageSize" (compared case-sensitively); the empty text for any other name.
std::string GetLegacyLimitSettingName(const char* name);

// The pair ("FileSystem." + name, "FilespaceConfig." + GetLegacyLimitSettingName(name)).
LimitSettingCounterpart MakeLimitSettingCounterpart(const char* name);

// The three pairs of MaxFsSize, MaxFsEntries and MaxStorageSize, in that order.
const std::vector<LimitSettingCounterpart>& GetLimitSettingCounterparts();

// The counterpart of a "FileSystem" limit's full key, which must match exactly, letter case
// included; nothing for any other key.
std::optional<std::string> GetLimitSettingCounterpart(const std::string& fullKey);
