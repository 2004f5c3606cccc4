#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/ConfigSettingsBuilder.h"

namespace Config {

// The setting definitions a client knows for one filespace: those of every filespace version,
// registered on construction, and those of the filespace's version, registered once the version
// is known. Only which tables are registered, and in which order, is decided here; each table
// belongs to its component. A later table's definition replaces an earlier one of the same full
// name (letter case aside).
//
// Not thread-safe, as its base.
class ClientSettingsBuilder : public ConfigSettingsBuilder
{
public:
    // Registers the version-independent tables, the filespace's own description first.
    ClientSettingsBuilder();

    // Registers the tables of the version: below 7 the V6 file-system settings, the legacy
    // limits, the password rules and the update notification; from 7 on the file-system
    // settings and limits, and from 9 on the external-files switch as well. Call it once.
    void RegisterDefinitionsForVersion(const FilespaceVersion& version) override;
};

} // namespace Config
