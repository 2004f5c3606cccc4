#include "ConfigManager/LegacyCryptoHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/WipeMemory.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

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
LegacyCryptoHelper::TryEncrypt(const SettingDefinition& definition, const TupleElement& value,
                               const UserCryptoConfig* userCrypto,
                               const ServerCryptoConfig* serverCrypto) const
{
    const LegacyEncryption kind = GetLegacyEncryption(definition);
    if (kind == LegacyEncryption::None)
    {
        return std::nullopt;
    }
    std::string text = value.TextAsString();
    const ScopedAction wipe([&text] { WipeMemory(text); });
    if (kind == LegacyEncryption::Client)
    {
        if (userCrypto == nullptr)
        {
            THROW_EXCEPTION(AssertionFailedException("Missing client crypto"));
        }
        return Base64EncodeSingleLine(userCrypto->EncryptToBlob(text));
    }
    if (serverCrypto == nullptr)
    {
        THROW_EXCEPTION(AssertionFailedException("Missing server crypto"));
    }
    try
    {
        return serverCrypto->Encrypt(text);
    }
    catch (const std::exception&)
    {
        THROW_EXCEPTION(CryptoException("Unable to encrypt the legacy-protected value of " +
                                        definition.section + "." + definition.name),
                        ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
    }
}

std::optional<std::string>
LegacyCryptoHelper::TryDecrypt(const SettingDefinition& definition, const TupleElement& stored,
                               const UserCryptoConfig* userCrypto,
                               const ServerCryptoConfig* serverCrypto) const
{
    const LegacyEncryption kind = GetLegacyEncryption(definition);
    if (kind == LegacyEncryption::None)
    {
        return std::nullopt;
    }
    const std::string text = stored.TextAsString();
    if (text.empty())
    {
        return std::nullopt;
    }
    const bool client = kind == LegacyEncryption::Client;
    if (client ? userCrypto == nullptr : serverCrypto == nullptr || !serverCrypto->CanDecrypt())
    {
        // Absent would make the caller take the protected text for the value.
        return std::string();
    }
    try
    {
        if (client)
        {
            return userCrypto->DecryptFromBlob(Base64Decode(text));
        }
        return serverCrypto->Decrypt(text);
    }
    catch (const std::exception&)
    {
        THROW_EXCEPTION(CryptoException("Unable to decrypt the legacy-protected value of " +
                                        definition.section + "." + definition.name),
                        ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
    }
}

} // namespace Config
