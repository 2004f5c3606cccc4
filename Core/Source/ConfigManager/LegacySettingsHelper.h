#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "ConfigManager/Setting.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "MetaStore/Common/TupleRange.h"

#include <map>
#include <string>
#include <vector>

class FileSystemConfig;
class ServerCryptoConfig;
class UserCryptoConfig;

namespace Config {

class ConfigSettingsBuilder;
class LegacyCryptoHelper;

// The settings of the sections "FilespaceConfig", "FilespaceInit" and "ConfigBootstrap"
// ("legacy settings"), which filespaces of key-stack version 1 or lower keep in the legacy
// filespace configuration record instead of the settings key space. The configuration manager
// offers every set, delete and read to this helper first; each operation answers whether it
// handled the request. Legacy settings never have local values, whatever the key-stack version.
// Storing and reading the legacy record itself is not available yet: the operations that would
// touch it (key-stack version 1 or lower) throw NotImplementedException.
//
// Owned by the configuration manager and used from its actor only; the pointers are not owned.
class LegacySettingsHelper
{
public:
    // REQUIRES: the three objects outlive the helper; fsConfig may be null.
    LegacySettingsHelper(FileSystemConfig* fsConfig, const LegacyCryptoHelper* crypto,
                         const ConfigSettingsBuilder* definitions, KeyStackVersion keyStackVersion);

    // False outside the legacy sections, true when the setting is defined. Throws
    // InvalidKeyException "Invalid key " + section + "." + name for a legacy section's name
    // without definition.
    bool IsFsConfigSetting(const std::string& section, const std::string& name) const;

    // True when every full name is a legacy setting, false when none is. Throws
    // InvalidArgumentException for an empty list and, with the extra argument "Mixing
    // legacy/non-legacy settings!", for a list that holds both; and as IsFsConfigSetting.
    bool CheckFsConfigSettings(const std::vector<std::string>& fullNames) const;

    // True for an empty list (nothing to do), false for a list without legacy settings. Throws
    // InvalidArgumentException with the extra argument "Legacy settings doesn't support local
    // values!" for a list of legacy settings, and as CheckFsConfigSettings.
    bool SetLocalConfig(const SettingList& settings) const;
    bool DeleteLocalConfig(const std::vector<std::string>& fullNames) const;

    // True for an empty list and when the legacy settings were stored in the legacy record
    // (key-stack version 1 or lower); false for lists without legacy settings and from key-stack
    // version 2 on. Throws as CheckFsConfigSettings.
    bool SetGlobalConfig(const SettingList& settings, const UserCryptoConfig* userCrypto,
                         const ServerCryptoConfig* serverCrypto);

    // True for an empty list and when the legacy settings were deleted from the legacy record;
    // false from key-stack version 2 on and for lists without legacy settings.
    bool DeleteGlobalConfig(const std::vector<std::string>& fullNames);

    // True when the setting is a legacy one read from the legacy record (key-stack version 1
    // only); `found` then tells whether a value was stored. Throws as IsFsConfigSetting.
    bool GetSetting(const std::string& section, const std::string& name,
                    const UserCryptoConfig* userCrypto, const ServerCryptoConfig* serverCrypto,
                    Setting& out, bool& found) const;

    // True when the section is a legacy one read from the legacy record (key-stack version 1
    // only), with its settings in `out`.
    bool GetSectionSettings(const std::string& section, const UserCryptoConfig* userCrypto,
                            const ServerCryptoConfig* serverCrypto, SettingList& out) const;

    // Adds the legacy settings that the transaction changed to `out`, by section (key-stack
    // version 1 or lower; nothing otherwise).
    void ParseRecords(const MetaStoreTransaction& transaction, const UserCryptoConfig* userCrypto,
                      const ServerCryptoConfig* serverCrypto,
                      std::map<std::string, SettingList>& out) const;

    // The whole key space 1 for key-stack version 1 or lower, else an empty range (both bounds
    // empty).
    static TupleRange GetFsConfigRange(KeyStackVersion keyStackVersion);

private:
    bool KeepsLegacyRecord() const;
    [[noreturn]] void RefuseLegacyRecord() const;

    KeyStackVersion m_keyStackVersion;
    FileSystemConfig* m_fsConfig;
    const LegacyCryptoHelper* m_crypto;
    const ConfigSettingsBuilder* m_definitions;
};

} // namespace Config
