#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "ConfigManager/Setting.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BasicTypesKvHelperBase;
class FileSystemConfig;
class ServerCryptoConfig;
class UserCryptoConfig;

namespace Config {

class ConfigSettingsBuilder;
class LegacyCryptoHelper;
class SettingDefinition;

// The settings of the sections "FilespaceConfig", "FilespaceInit" and "ConfigBootstrap"
// ("legacy settings"), which filespaces of key-stack version 1 or lower keep in the legacy
// filespace configuration record instead of the settings key space. The configuration manager
// offers every set, delete and read to this helper first; each operation answers whether it
// handled the request. Legacy settings never have local values, whatever the key-stack version.
// In the legacy record a setting is held by its name alone: "dataLimit" and "entriesLimit" as
// numbers, "locationConstraint" and "virtualAddressing" as the presence of their key (1 when it
// exists), every other one as its text, legacy-encrypted where LegacyCryptoHelper says so.
// Key-stack versions 1 and lower store, delete and parse there; only version 1 reads there.
// Log lines show "***" for the values of encrypted and legacy-encrypted definitions.
//
// Owned by the configuration manager and used from its actor only; the pointers are not owned.
class LegacySettingsHelper
{
public:
    // REQUIRES: the three objects outlive the helper; fsConfig may be null when the helper is
    // never asked to store or read. An unset (V0) version is resolved, for the choice of the
    // value codec only, when a record is first parsed.
    LegacySettingsHelper(FileSystemConfig* fsConfig, const LegacyCryptoHelper* crypto,
                         const ConfigSettingsBuilder* definitions, KeyStackVersion keyStackVersion);
    ~LegacySettingsHelper();

    LegacySettingsHelper(const LegacySettingsHelper&) = delete;
    LegacySettingsHelper& operator=(const LegacySettingsHelper&) = delete;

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
    // version 2 on. Settings are stored under their definition's name; a name given twice keeps
    // its first value. Two batches, numbers first: when the texts' batch fails the numbers stay
    // stored. Throws as CheckFsConfigSettings, LegacyCryptoHelper::TryEncrypt and
    // FileSystemConfig (which refuses every name unless its key-stack version is 1); every check
    // runs before the first batch.
    bool SetGlobalConfig(const SettingList& settings, const UserCryptoConfig* userCrypto,
                         const ServerCryptoConfig* serverCrypto);

    // True for an empty list and when the legacy settings were deleted from the legacy record;
    // false from key-stack version 2 on and for lists without legacy settings.
    bool DeleteGlobalConfig(const std::vector<std::string>& fullNames);

    // True when the setting is a legacy one read from the legacy record (key-stack version 1
    // only); `found` then tells whether a value was stored (always true for the flags, which
    // read 0 when absent). Throws as IsFsConfigSetting, SettingDefinition::CreateSetting for a
    // stored value the definition refuses, and LegacyCryptoHelper::TryDecrypt.
    bool GetSetting(const std::string& section, const std::string& name,
                    const UserCryptoConfig* userCrypto, const ServerCryptoConfig* serverCrypto,
                    Setting& out, bool& found) const;

    // True when the section is a legacy one read from the legacy record (key-stack version 1
    // only), with every defined setting of the section appended to `out` in key order: the
    // stored value, or the default when none is stored. Throws as GetSetting.
    bool GetSectionSettings(const std::string& section, const UserCryptoConfig* userCrypto,
                            const ServerCryptoConfig* serverCrypto, SettingList& out) const;

    // Adds the legacy settings that the transaction changed to `out`, by section (key-stack
    // version 1 or lower; nothing otherwise). A record outside key space 1, or whose name no
    // definition of the legacy sections has, is skipped; a deleted record gives the flags 0 and
    // every other setting its default. Throws as GetSetting, and what the definition's input
    // conversion throws.
    void ParseRecords(const MetaStoreTransaction& transaction, const UserCryptoConfig* userCrypto,
                      const ServerCryptoConfig* serverCrypto,
                      std::map<std::string, SettingList>& out) const;

    // The whole key space 1 for key-stack version 1 or lower, else an empty range (both bounds
    // empty).
    static TupleRange GetFsConfigRange(KeyStackVersion keyStackVersion);

private:
    bool KeepsLegacyRecord() const;

    // Whether log lines hide the definition's value.
    bool IsSecret(const SettingDefinition& definition) const;

    // The stored text of a definition's value (a number as decimal text), not yet decrypted;
    // nothing when the key does not exist.
    std::optional<std::string> ReadStored(const SettingDefinition& definition) const;

    // The stored value of a definition as a setting: flags by presence, other settings from the
    // decrypted text, or the default when nothing is stored.
    Setting ToSetting(const SettingDefinition& definition, const std::optional<std::string>& stored,
                      const UserCryptoConfig* userCrypto,
                      const ServerCryptoConfig* serverCrypto) const;

    // TryDecrypt of the text; the text itself when the definition is not legacy-encrypted.
    std::string DecryptValue(const SettingDefinition& definition, const std::string& text,
                             const UserCryptoConfig* userCrypto,
                             const ServerCryptoConfig* serverCrypto) const;

    std::optional<Setting> ParseRecord(const MetaStoreRemoteUpdate& record,
                                       const UserCryptoConfig* userCrypto,
                                       const ServerCryptoConfig* serverCrypto) const;

    const BasicTypesKvHelperBase& Codec() const;

    KeyStackVersion m_keyStackVersion;
    FileSystemConfig* m_fsConfig;
    const LegacyCryptoHelper* m_crypto;
    const ConfigSettingsBuilder* m_definitions;
    // Made when first needed for an unset key-stack version.
    mutable std::unique_ptr<BasicTypesKvHelperBase> m_codec;
};

} // namespace Config
