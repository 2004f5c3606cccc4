#include "ConfigManager/LegacyCryptoHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <array>
#include <string_view>

namespace Config {

namespace {

struct ProtectedSetting
{
    std::string_view section;
    std::string_view name;
    LegacyCryptoHelper::LegacyEncryption kind;
};

constexpr std::array<ProtectedSetting, 6> ProtectedSettings = {{
    {"ConfigBootstrap", "commonConfigKey", LegacyCryptoHelper::LegacyEncryption::Client},
    {"ConfigBootstrap", "serverCommonConfigKey", LegacyCryptoHelper::LegacyEncryption::Server},
    {"FilespaceConfig", "accessKeyId", LegacyCryptoHelper::LegacyEncryption::Client},
    {"FilespaceConfig", "secretKey", LegacyCryptoHelper::LegacyEncryption::Client},
    {"FilespaceConfig", "serverAccessKeyId", LegacyCryptoHelper::LegacyEncryption::Server},
    {"FilespaceConfig", "serverSecretKey", LegacyCryptoHelper::LegacyEncryption::Server},
}};

} // namespace

LegacyCryptoHelper::LegacyCryptoHelper(KeyStackVersion keyStackVersion)
    : m_keyStackVersion(keyStackVersion)
{}

LegacyCryptoHelper::LegacyEncryption
LegacyCryptoHelper::GetLegacyEncryption(const SettingDefinition& definition) const
{
    if (m_keyStackVersion > KeyStackVersion::V2)
    {
        return LegacyEncryption::None;
    }
    for (const auto& entry : ProtectedSettings)
    {
        if (entry.section == definition.section && entry.name == definition.name)
        {
            return entry.kind;
        }
    }
    return LegacyEncryption::None;
}

bool LegacyCryptoHelper::IsLegacyEncrypted(const SettingDefinition& definition) const
{
    return GetLegacyEncryption(definition) != LegacyEncryption::None;
}

std::optional<std::string>
LegacyCryptoHelper::TryEncrypt(const SettingDefinition& definition, const TupleElement&,
                               const UserCryptoConfig* userCrypto,
                               const ServerCryptoConfig* serverCrypto) const
{
    const LegacyEncryption kind = GetLegacyEncryption(definition);
    if (kind == LegacyEncryption::None)
    {
        return std::nullopt;
    }
    if (kind == LegacyEncryption::Client && userCrypto == nullptr)
    {
        THROW_EXCEPTION(AssertionFailedException("Missing client crypto"));
    }
    if (kind == LegacyEncryption::Server && serverCrypto == nullptr)
    {
        THROW_EXCEPTION(AssertionFailedException("Missing server crypto"));
    }
    THROW_EXCEPTION(NotImplementedException("Legacy setting encryption is not supported"),
                    definition.section, definition.name);
}

std::optional<std::string>
LegacyCryptoHelper::TryDecrypt(const SettingDefinition& definition, const TupleElement& stored,
                               const UserCryptoConfig* userCrypto,
                               const ServerCryptoConfig* serverCrypto) const
{
    const LegacyEncryption kind = GetLegacyEncryption(definition);
    if (kind == LegacyEncryption::None || stored.TextAsString().empty())
    {
        return std::nullopt;
    }
    if ((kind == LegacyEncryption::Client && userCrypto == nullptr) ||
        (kind == LegacyEncryption::Server && serverCrypto == nullptr))
    {
        return std::string();
    }
    THROW_EXCEPTION(NotImplementedException("Legacy setting decryption is not supported"),
                    definition.section, definition.name);
}

} // namespace Config
