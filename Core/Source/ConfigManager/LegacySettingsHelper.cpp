#include "ConfigManager/LegacySettingsHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/SettingName.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace Config {

namespace {

constexpr std::array<std::string_view, 3> LegacySections = {"FilespaceConfig", "FilespaceInit",
                                                            "ConfigBootstrap"};

// The key space of the legacy record.
constexpr std::uint8_t LegacyKeySpace = 1;

std::vector<std::string> FullNamesOf(const SettingList& settings)
{
    std::vector<std::string> names;
    names.reserve(settings.size());
    for (const auto& setting : settings)
    {
        names.push_back(setting.GetFullName());
    }
    return names;
}

} // namespace

LegacySettingsHelper::LegacySettingsHelper(FileSystemConfig* fsConfig,
                                           const LegacyCryptoHelper* crypto,
                                           const ConfigSettingsBuilder* definitions,
                                           KeyStackVersion keyStackVersion)
    : m_keyStackVersion(keyStackVersion)
    , m_fsConfig(fsConfig)
    , m_crypto(crypto)
    , m_definitions(definitions)
{}

bool LegacySettingsHelper::IsFsConfigSetting(const std::string& section,
                                             const std::string& name) const
{
    if (std::find(LegacySections.begin(), LegacySections.end(), section) == LegacySections.end())
    {
        return false;
    }
    if (!m_definitions->HasDefinition(section, name))
    {
        THROW_EXCEPTION(InvalidKeyException("Invalid key " + JoinSettingName(section, name)));
    }
    return true;
}

bool LegacySettingsHelper::CheckFsConfigSettings(const std::vector<std::string>& fullNames) const
{
    if (fullNames.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
    std::size_t legacy = 0;
    for (const auto& fullName : fullNames)
    {
        const auto [section, name] = SplitSettingName(fullName);
        if (IsFsConfigSetting(section, name))
        {
            ++legacy;
        }
    }
    if (legacy != 0 && legacy != fullNames.size())
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Mixing legacy/non-legacy settings!");
    }
    return legacy != 0;
}

bool LegacySettingsHelper::SetLocalConfig(const SettingList& settings) const
{
    return DeleteLocalConfig(FullNamesOf(settings));
}

bool LegacySettingsHelper::DeleteLocalConfig(const std::vector<std::string>& fullNames) const
{
    if (fullNames.empty())
    {
        return true;
    }
    if (!CheckFsConfigSettings(fullNames))
    {
        return false;
    }
    THROW_EXCEPTION(InvalidArgumentException(), "Legacy settings doesn't support local values!");
}

bool LegacySettingsHelper::SetGlobalConfig(const SettingList& settings, const UserCryptoConfig*,
                                           const ServerCryptoConfig*)
{
    if (settings.empty())
    {
        return true;
    }
    if (!CheckFsConfigSettings(FullNamesOf(settings)) || !KeepsLegacyRecord())
    {
        return false;
    }
    RefuseLegacyRecord();
}

bool LegacySettingsHelper::DeleteGlobalConfig(const std::vector<std::string>& fullNames)
{
    if (fullNames.empty())
    {
        return true;
    }
    // The version is tested first, so that a mixed list is not refused from version 2 on.
    if (!KeepsLegacyRecord() || !CheckFsConfigSettings(fullNames))
    {
        return false;
    }
    RefuseLegacyRecord();
}

bool LegacySettingsHelper::GetSetting(const std::string& section, const std::string& name,
                                      const UserCryptoConfig*, const ServerCryptoConfig*, Setting&,
                                      bool&) const
{
    if (!IsFsConfigSetting(section, name) || m_keyStackVersion != KeyStackVersion::V1)
    {
        return false;
    }
    RefuseLegacyRecord();
}

bool LegacySettingsHelper::GetSectionSettings(const std::string& section, const UserCryptoConfig*,
                                              const ServerCryptoConfig*, SettingList&) const
{
    if (std::find(LegacySections.begin(), LegacySections.end(), section) == LegacySections.end() ||
        m_keyStackVersion != KeyStackVersion::V1)
    {
        return false;
    }
    RefuseLegacyRecord();
}

void LegacySettingsHelper::ParseRecords(const MetaStoreTransaction& transaction,
                                        const UserCryptoConfig*, const ServerCryptoConfig*,
                                        std::map<std::string, SettingList>&) const
{
    if (!KeepsLegacyRecord())
    {
        return;
    }
    for (const auto& update : transaction)
    {
        // Records of other key spaces are no legacy settings.
        if (update && !update->key.IsEmpty() &&
            update->key.Get(0).GetType() == TupleElementType::UInt8 &&
            update->key.Get(0).GetWord() == LegacyKeySpace)
        {
            RefuseLegacyRecord();
        }
    }
}

TupleRange LegacySettingsHelper::GetFsConfigRange(KeyStackVersion keyStackVersion)
{
    if (keyStackVersion > KeyStackVersion::V1)
    {
        return TupleRange();
    }
    return TupleRange(MakeTuple(LegacyKeySpace, TupleElement::Min()),
                      MakeTuple(LegacyKeySpace, TupleElement::Max()));
}

bool LegacySettingsHelper::KeepsLegacyRecord() const
{
    return m_keyStackVersion <= KeyStackVersion::V1;
}

void LegacySettingsHelper::RefuseLegacyRecord() const
{
    THROW_EXCEPTION(NotImplementedException("The legacy filespace configuration is not supported"),
                    "key-stack version", m_keyStackVersion.ToString());
}

} // namespace Config
