#pragma once

#include "ConfigManager/Setting.h"

namespace Config {

// Served by an actor that wants to learn of the changes of a section without taking part in
// the section's configuration (it reports no effective configuration or status).
class ConfigObserver
{
public:
    virtual ~ConfigObserver() = default;

    // The changed settings of the section the observer registered for.
    virtual void OnConfigChanged(const SettingList& settings) = 0;
};

} // namespace Config
