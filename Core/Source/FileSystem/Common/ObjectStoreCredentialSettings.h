#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/SettingDefinition.h"

// The object-store credentials of a filespace: four texts of "FilespaceConfig" (accessKeyId,
// secretKey, serverAccessKeyId, serverSecretKey), kept encrypted in the global scope and editable
// by nobody through the local configuration API. The client pair is what the object-store builder
// reads; the server pair is what the connection-settings parser reads for the server's side.
// Each function builds its list once, on its first call (thread-safe), and returns it ever after.

namespace Config {

// Filespaces of version 7 and above: the client pair encrypted client-and-server side, the
// server pair server side.
const SettingDefinitionList& GetObjectStoreCredentialSettings();

// Filespaces up to version 6: all four client side encrypted (the server pair keeps its
// "server side encrypted" description).
const SettingDefinitionList& GetObjectStoreCredentialSettingsV6();

// The list that fits the filespace version.
const SettingDefinitionList& GetObjectStoreCredentialSettings(const FilespaceVersion& version);

} // namespace Config
