#include "ConfigManager/LegacySettingsHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManager/LegacyCryptoHelper.h"
#include "ConfigManager/SettingName.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>

namespace Config {

namespace {

constexpr std::array<std::string_view, 3> LegacySections = {"FilespaceConfig", "FilespaceInit",
                                                            "ConfigBootstrap"};

// The key space of the legacy record.
constexpr std::uint8_t LegacyKeySpace = 1;

// The kind of a remote update that deletes the record.
constexpr std::uint8_t RecordDeleted = 2;

bool IsLegacySection(std::string_view section)
{
    return std::find(LegacySections.begin(), LegacySections.end(), section) != LegacySections.end();
}

// Held in the legacy record as numbers.
bool IsNumberName(std::string_view name)
{
    return name == "dataLimit" || name == "entriesLimit";
}

// Held in the legacy record by the presence of their key.
bool IsFlagName(std::string_view name)
{
    return name == "locationConstraint" || name == "virtualAddressing";
}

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
{
    // An unset version is resolved when a record is first parsed: the filespace version may not
    // be known while the configuration manager starts.
    if (m_keyStackVersion != KeyStackVersion::V0)
    {
        Codec();
    }
}

LegacySettingsHelper::~LegacySettingsHelper() = default;

bool LegacySettingsHelper::IsFsConfigSetting(const std::string& section,
                                             const std::string& name) const
{
    if (!IsLegacySection(section))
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

bool LegacySettingsHelper::SetGlobalConfig(const SettingList& settings,
                                           const UserCryptoConfig* userCrypto,
                                           const ServerCryptoConfig* serverCrypto)
{
    if (settings.empty())
    {
        return true;
    }
    if (!CheckFsConfigSettings(FullNamesOf(settings)) || !KeepsLegacyRecord())
    {
        return false;
    }
    std::map<std::string, std::uint64_t> numbers;
    std::map<std::string, std::string> texts;
    std::set<std::string> deletions;
    FileSystemConfig::HiddenNames hidden;
    std::set<std::string> seen;
    for (const auto& setting : settings)
    {
        const SettingDefinition& definition =
            m_definitions->FindDefinition(setting.section, setting.name);
        // The definition's name, not the caller's letter case: reads ask for that key.
        const std::string& name = definition.name;
        if (!seen.insert(name).second)
        {
            continue;
        }
        if (IsSecret(definition))
        {
            hidden.insert(name);
        }
        if (IsNumberName(name))
        {
            numbers.emplace(name, setting.AsUint64());
        }
        else if (IsFlagName(name))
        {
            if (setting.AsUint64() != 0)
            {
                texts.emplace(name, setting.ValueToString());
            }
            else
            {
                deletions.insert(name);
            }
        }
        else
        {
            std::optional<std::string> encrypted =
                m_crypto->TryEncrypt(definition, setting.GetValue(), userCrypto, serverCrypto);
            texts.emplace(name, encrypted ? std::move(*encrypted) : setting.ValueToString());
        }
    }
    m_fsConfig->StoreNumbers(numbers, {});
    m_fsConfig->StoreTexts(texts, deletions, hidden);
    return true;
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
    std::set<std::string> deletions;
    for (const auto& fullName : fullNames)
    {
        deletions.insert(m_definitions->GetDefinition(fullName).name);
    }
    m_fsConfig->StoreTexts({}, deletions);
    return true;
}

bool LegacySettingsHelper::GetSetting(const std::string& section, const std::string& name,
                                      const UserCryptoConfig* userCrypto,
                                      const ServerCryptoConfig* serverCrypto, Setting& out,
                                      bool& found) const
{
    if (!IsFsConfigSetting(section, name) || m_keyStackVersion != KeyStackVersion::V1)
    {
        return false;
    }
    const SettingDefinition& definition = m_definitions->FindDefinition(section, name);
    const std::optional<std::string> stored = ReadStored(definition);
    found = stored.has_value() || IsFlagName(definition.name);
    if (found)
    {
        out = ToSetting(definition, stored, userCrypto, serverCrypto);
    }
    return true;
}

bool LegacySettingsHelper::GetSectionSettings(const std::string& section,
                                              const UserCryptoConfig* userCrypto,
                                              const ServerCryptoConfig* serverCrypto,
                                              SettingList& out) const
{
    if (!IsLegacySection(section) || m_keyStackVersion != KeyStackVersion::V1)
    {
        return false;
    }
    for (const auto& defaultSetting : m_definitions->GetDefaultSettings(section))
    {
        const SettingDefinition& definition =
            m_definitions->FindDefinition(defaultSetting.section, defaultSetting.name);
        out.push_back(ToSetting(definition, ReadStored(definition), userCrypto, serverCrypto));
    }
    return true;
}

void LegacySettingsHelper::ParseRecords(const MetaStoreTransaction& transaction,
                                        const UserCryptoConfig* userCrypto,
                                        const ServerCryptoConfig* serverCrypto,
                                        std::map<std::string, SettingList>& out) const
{
    if (!KeepsLegacyRecord())
    {
        return;
    }
    for (const auto& update : transaction)
    {
        if (!update)
        {
            continue;
        }
        if (std::optional<Setting> setting = ParseRecord(*update, userCrypto, serverCrypto))
        {
            out[setting->section].push_back(std::move(*setting));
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

bool LegacySettingsHelper::IsSecret(const SettingDefinition& definition) const
{
    return definition.properties.encryption != SettingDefinition::None ||
           m_crypto->IsLegacyEncrypted(definition);
}

std::optional<std::string>
LegacySettingsHelper::ReadStored(const SettingDefinition& definition) const
{
    if (IsNumberName(definition.name))
    {
        std::uint64_t number = 0;
        if (!m_fsConfig->GetNumber(definition.name, number))
        {
            return std::nullopt;
        }
        return std::to_string(number);
    }
    FileSystemConfig::HiddenNames hidden;
    if (IsSecret(definition))
    {
        hidden.insert(definition.name);
    }
    std::string text;
    if (!m_fsConfig->GetText(definition.name, text, hidden))
    {
        return std::nullopt;
    }
    return text;
}

Setting LegacySettingsHelper::ToSetting(const SettingDefinition& definition,
                                        const std::optional<std::string>& stored,
                                        const UserCryptoConfig* userCrypto,
                                        const ServerCryptoConfig* serverCrypto) const
{
    if (IsFlagName(definition.name))
    {
        return definition.CreateSetting(stored ? 1 : 0);
    }
    if (!stored)
    {
        return definition.GetDefaultSetting();
    }
    return definition.CreateSetting(DecryptValue(definition, *stored, userCrypto, serverCrypto));
}

std::string LegacySettingsHelper::DecryptValue(const SettingDefinition& definition,
                                               const std::string& text,
                                               const UserCryptoConfig* userCrypto,
                                               const ServerCryptoConfig* serverCrypto) const
{
    std::optional<std::string> plain =
        m_crypto->TryDecrypt(definition, TupleElement::FromString(text), userCrypto, serverCrypto);
    return plain ? std::move(*plain) : text;
}

std::optional<Setting>
LegacySettingsHelper::ParseRecord(const MetaStoreRemoteUpdate& record,
                                  const UserCryptoConfig* userCrypto,
                                  const ServerCryptoConfig* serverCrypto) const
{
    const ConstTuple& key = record.key;
    if (key.IsEmpty() || key.Get(0).GetType() != TupleElementType::UInt8 ||
        key.Get(0).GetWord() != LegacyKeySpace || key.Count() < 3 ||
        key.Get(2).GetType() != TupleElementType::Text)
    {
        return std::nullopt;
    }
    const std::string name = key.Get(2).TextAsString();
    // Only the legacy sections: the record holds no section, and a setting of the same name in
    // another section is none of the legacy record's.
    const SettingDefinition* definition = nullptr;
    for (const auto& [fullName, candidate] : m_definitions->GetDefinitions())
    {
        if (candidate.name == name && IsLegacySection(candidate.section))
        {
            definition = &candidate;
            break;
        }
    }
    if (definition == nullptr)
    {
        return std::nullopt;
    }
    if (record.kind == RecordDeleted || !record.value)
    {
        // A flag set to 0 is a deleted key; any other deleted value falls back to its default.
        return ToSetting(*definition, std::nullopt, userCrypto, serverCrypto);
    }
    std::string text;
    if (IsNumberName(name))
    {
        std::uint64_t number = 0;
        Codec().ParseUint64Value(*record.value, number);
        text = std::to_string(number);
    }
    else
    {
        Codec().ParseStringValue(*record.value, text);
        text = DecryptValue(*definition, text, userCrypto, serverCrypto);
    }
    return definition->CreateSetting(definition->ConvertInput(text, "Parsing legacy setting"));
}

const BasicTypesKvHelperBase& LegacySettingsHelper::Codec() const
{
    if (!m_codec)
    {
        // A copy: the helper keeps its own version, resolved or not.
        KeyStackVersion codecVersion = m_keyStackVersion;
        m_codec = CreateBasicTypesKvHelper(codecVersion);
    }
    return *m_codec;
}

} // namespace Config
