#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The configuration manager's encoding of setting values as they are stored: the value tuple,
// protected as the definition's encryption kind says. Lets the local settings sources store
// values in the manager's form without knowing the actor.
class SettingsUtils
{
public:
    virtual ~SettingsUtils() = default;

    // The stored form of the setting's value under the given kind. May suspend the calling actor
    // (creating the common config key); throws what the protection throws.
    virtual Tuple SerializeSettingValue(SettingDefinition::Encryption encryption,
                                        const SettingDefinition& definition,
                                        const Setting& setting) = 0;

    // Decodes a stored value of the definition into `out`; false (and an error log line without
    // the value) when it cannot be decrypted or decoded.
    virtual bool DeserializeSetting(const SettingDefinition& definition, const ConstTuple& stored,
                                    Setting* out) const = 0;

    // The same for listings, with the scope the value came from.
    virtual bool DeserializeExtendedSetting(const SettingDefinition& definition,
                                            const ConstTuple& stored, ExtendedSetting::Scope scope,
                                            ExtendedSetting* out) const = 0;
};

} // namespace Config
