#pragma once

#include "ConfigManager/Setting.h"

#include <cstdint>
#include <string>

// What the configuration manager serves to other components for reading settings. The
// configuration manager actor implements it; callers reach it by method-call messages.
class ConfigManagerBase
{
public:
    // Where GetSetting looks for a value.
    enum class GetSettingScope : uint8_t
    {
        // The local value, else the global value, else the default (always found).
        Effective = 0,
        // The definition's default.
        Default = 1,
        // The local value only.
        Local = 2,
        // The filespace-wide stored value only, never the default.
        Global = 3,
    };

    virtual ~ConfigManagerBase() = default;

    // The effective setting of (section, name) for the manager's target.
    // Throws InvalidKeyException when the manager has no value for it.
    virtual Config::Setting GetTargetSetting(const std::string& section,
                                             const std::string& name) const = 0;

    // Fills `out` and returns true when the setting is found in `scope`; returns false when
    // nothing is stored there. REQUIRES: out is not null.
    virtual bool GetSetting(const std::string& section, const std::string& name,
                            GetSettingScope scope, Config::Setting* out) const = 0;
};
