#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <string>

// The applied settings of section "Corvelle": the last value of "Corvelle.Location", empty when
// no remote cache is configured.
struct RemoteCacheSettings
{
    std::string location;
};

namespace Config {

// The definitions of section "Corvelle": "Location", a text defaulting to empty, taking effect
// at once, editable by users, local and filespace-wide. The value is stored trimmed and
// lower-cased (NormaliseRemoteCacheLocation) and must pass ValidateProxyLocation: empty, or a
// host (a lower-case name or an address) with an optional port from 1 to 65535 and an optional
// "http://" or "https://", nothing else. Built once for the life of the process.
const SettingDefinitionList& GetRemoteCacheSettings();

// The text without white space at both ends, every byte lower-cased in the C locale.
std::string NormaliseRemoteCacheLocation(const std::string& text, const std::string& context);

} // namespace Config
