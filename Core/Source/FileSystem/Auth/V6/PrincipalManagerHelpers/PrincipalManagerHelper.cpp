#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalManagerHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Unicode/Utf8CodePointCount.h"
#include "Crypto/AESCryptoBase.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace Auth::V6 {

namespace PrincipalManagerHelperLocal {

constexpr std::uint16_t ZeltoNameMaxBytes = 128;
constexpr std::uint16_t ExternalNameMaxCodePoints = 1024;
constexpr std::string_view ZeltoProvider = "zelto";
constexpr std::string_view SsoProvider = "sso";

const std::string ExtraNameCharacters = "#-_.@";
const std::string AllowedNameCharacters = "a-z, A-Z, 0-9, " + ExtraNameCharacters;

const std::vector<PrincipalKey>& ReservedKeys()
{
    static const std::vector<PrincipalKey> reserved = {
        {"admin", "", AnyPrincipalType},
        {"admins", "", AnyPrincipalType},
        {"administrator", "", AnyPrincipalType},
        {"administrators", "", AnyPrincipalType},
    };
    return reserved;
}

const char* Label(PrincipalType kind)
{
    return kind == UserPrincipalType ? "Username" : "Group name";
}

const char* KindWord(PrincipalType kind)
{
    return kind == UserPrincipalType ? "user" : "group";
}

bool EqualIgnoringCase(std::string_view first, std::string_view second)
{
    return ToLowerUtf8(first) == ToLowerUtf8(second);
}

// Decided byte by byte, never through the locale: a locale that calls other bytes letters must
// not widen what the hub and other clients accept.
bool IsAllowedNameByte(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') ||
           ExtraNameCharacters.find(character) != std::string::npos;
}

std::string Join(const std::vector<std::string>& texts, const std::string& separator)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        if (i != 0)
        {
            joined += separator;
        }
        joined += texts[i];
    }
    return joined;
}

// The RSA interface takes plain strings: the copy is wiped once the block is made.
std::string EncryptSecret(const RSACryptoHelper& keyPair, const SecureString& secret)
{
    std::string plain(secret.data(), secret.size());
    try
    {
        std::string block = keyPair.Encrypt(plain);
        OPENSSL_cleanse(plain.data(), plain.size());
        return block;
    }
    catch (...)
    {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw;
    }
}

} // namespace PrincipalManagerHelperLocal

PrincipalManagerHelper::PrincipalManagerHelper(
    std::shared_ptr<const PrincipalKeyValueHelperBase> recordHelper,
    std::shared_ptr<const SsoKeyValueHelperBase> ssoHelper)
    : recordHelper(std::move(recordHelper))
    , ssoHelper(std::move(ssoHelper))
    , allowedProviders{"", std::string(PrincipalManagerHelperLocal::ZeltoProvider), "azure", "okta"}
{
    if (this->ssoHelper)
    {
        allowedProviders.emplace_back(PrincipalManagerHelperLocal::SsoProvider);
    }
}

void PrincipalManagerHelper::CheckPrincipalNotReserved(const PrincipalKey& key) const
{
    for (const PrincipalKey& reserved : PrincipalManagerHelperLocal::ReservedKeys())
    {
        if (PrincipalManagerHelperLocal::EqualIgnoringCase(key.provider, reserved.provider) &&
            PrincipalManagerHelperLocal::EqualIgnoringCase(key.name, reserved.name))
        {
            THROW_EXCEPTION(UserException("Principal " + key.name + " is reserved."));
        }
    }
}

void PrincipalManagerHelper::ValidateProvider(const PrincipalKey& key) const
{
    const std::string provider = ToLowerUtf8(key.provider);
    for (const std::string& allowed : allowedProviders)
    {
        if (provider == allowed)
        {
            return;
        }
    }
    THROW_EXCEPTION(InvalidArgumentException(
        std::string("Invalid provider for ") + PrincipalManagerHelperLocal::KindWord(key.kind) +
        " '" + PrincipalManagerHelperLocal::Label(key.kind) + "': '" + key.provider + "'. " +
        "Allowed providers: " + PrincipalManagerHelperLocal::Join(allowedProviders, ",")));
}

void PrincipalManagerHelper::ValidateZeltoPrincipalName(const PrincipalKey& key) const
{
    const std::string label = PrincipalManagerHelperLocal::Label(key.kind);
    if (key.name.size() > PrincipalManagerHelperLocal::ZeltoNameMaxBytes)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            label + " '" + key.name + "' is too long. " + "Maximum allowed length: " +
            std::to_string(PrincipalManagerHelperLocal::ZeltoNameMaxBytes)));
    }
    for (const char character : key.name)
    {
        if (!PrincipalManagerHelperLocal::IsAllowedNameByte(character))
        {
            THROW_EXCEPTION(InvalidArgumentException(
                label + " '" + key.name + "' contains invalid characters. " +
                "Allowed characters: " + PrincipalManagerHelperLocal::AllowedNameCharacters));
        }
    }
}

void PrincipalManagerHelper::ValidateExternalPrincipalName(const PrincipalKey& key) const
{
    if (Utf8CodePointCount(key.name) > PrincipalManagerHelperLocal::ExternalNameMaxCodePoints)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            std::string(PrincipalManagerHelperLocal::Label(key.kind)) + " '" + key.name +
            "' is too long. " + "Maximum allowed length: " +
            std::to_string(PrincipalManagerHelperLocal::ExternalNameMaxCodePoints)));
    }
}

void PrincipalManagerHelper::ValidatePrincipalKey(const PrincipalKey& key) const
{
    ValidateProvider(key);
    if (key.provider.empty() ||
        ToLowerUtf8(key.provider) == PrincipalManagerHelperLocal::ZeltoProvider)
    {
        ValidateZeltoPrincipalName(key);
    }
    else
    {
        ValidateExternalPrincipalName(key);
    }
}

void PrincipalManagerHelper::ValidateNewPrincipal(const PrincipalKey& key) const
{
    CheckPrincipalNotReserved(key);
    ValidatePrincipalKey(key);
}

bool PrincipalManagerHelper::PrincipalMatches(const ConstTuple& value,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& provider,
                                              PrincipalType type) const
{
    if (type != AnyPrincipalType && type != recordHelper->GetPrincipalRecordType(value))
    {
        return false;
    }
    if (provider && !PrincipalManagerHelperLocal::EqualIgnoringCase(
                        *provider, recordHelper->GetPrincipalRecordProvider(value)))
    {
        return false;
    }
    return !name || PrincipalManagerHelperLocal::EqualIgnoringCase(
                        *name, recordHelper->GetPrincipalRecordName(value));
}

bool PrincipalManagerHelper::IsSameProvider(const PrincipalKey& first,
                                            const PrincipalKey& second) const
{
    const auto normalized = [](const std::string& provider) {
        return ToLowerUtf8(provider.empty() ? PrincipalManagerHelperLocal::ZeltoProvider
                                            : std::string_view(provider));
    };
    return normalized(first.provider) == normalized(second.provider);
}

PrincipalCryptoData PrincipalManagerHelper::MakeUserCryptoData(const SecureString& masterKey,
                                                               const UserParams& params,
                                                               const UserCryptoConfig& crypto,
                                                               const AESCryptoBase& aes) const
{
    const SecureString password = params.credentials.secret;
    const SecureString configKey = params.configKey;
    const std::optional<SecureString> ownMasterKey = params.masterKey;

    const RSACryptoHelper& keyPair = crypto.GetUserKey();
    PrincipalCryptoData data = MakeGroupCryptoData(masterKey, crypto, aes);
    data.passwordPrivateKey = keyPair.ExportKeysProtected(password).second;
    data.configKey = PrincipalManagerHelperLocal::EncryptSecret(keyPair, configKey);
    if (ownMasterKey)
    {
        data.adminField = PrincipalManagerHelperLocal::EncryptSecret(keyPair, *ownMasterKey);
    }
    else if (IsFilespaceVersionUpToV4())
    {
        // Records of these versions always carry an admin field; a user who is no
        // administrator holds the encrypted empty text there.
        data.adminField = keyPair.Encrypt(std::string());
    }
    return data;
}

PrincipalCryptoData PrincipalManagerHelper::MakeGroupCryptoData(const SecureString& masterKey,
                                                                const UserCryptoConfig& crypto,
                                                                const AESCryptoBase& aes) const
{
    auto [publicKey, privateKeyText] = crypto.GetUserKey().ExportKeys();
    const SecureString privateKey(privateKeyText.data(), privateKeyText.size());
    OPENSSL_cleanse(privateKeyText.data(), privateKeyText.size());

    PrincipalCryptoData data;
    data.publicKey = std::move(publicKey);
    // An empty IV draws a fresh one for this principal.
    EncryptedData escrow = aes.EncryptSecure(privateKey, AESCryptoKey{masterKey, std::string()});
    data.escrowCipherText = std::move(escrow.ciphertext);
    data.escrowIv = std::move(escrow.iv);
    return data;
}

Tuple PrincipalManagerHelper::MakeLoginInfoTuple(const UserCryptoConfig* crypto,
                                                 const PrincipalLoginInfo& info,
                                                 const std::string& provider) const
{
    Tuple plain;
    recordHelper->EncodeLoginInfo(info, plain);
    if (!IsLoginInfoEncrypted(provider))
    {
        return plain;
    }
    if (crypto == nullptr)
    {
        // Stored in plain it would hand the texts to every reader of the principal space.
        THROW_EXCEPTION(
            InvalidArgumentException("Login information of provider '" + provider +
                                     "' is stored encrypted and needs the principal's key pair"));
    }
    return EncryptLoginInfo(crypto->GetUserKey(), plain);
}

bool PrincipalManagerHelper::IsLoginInfoEncrypted(const std::string& provider) const
{
    return provider != PrincipalManagerHelperLocal::SsoProvider;
}

Tuple PrincipalManagerHelper::EncryptLoginInfo(const RSACryptoBase& crypto,
                                               const ConstTuple& plain) const
{
    return RSACryptoBase::EncryptToTuple(crypto, plain);
}

bool PrincipalManagerHelper::IsFilespaceVersionUpToV4() const
{
    return CurrentFilespaceContext().GetFilespaceVersion() <= FilespaceVersion::V4;
}

} // namespace Auth::V6
