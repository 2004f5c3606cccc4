#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelperBase.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalRecordData.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/SsoKeyValueHelperBase.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"
#include "Session/Authentication/PrincipalKey.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AESCryptoBase;
class RSACryptoBase;
class UserCryptoConfig;

namespace Auth::V6 {

// The rules a principal's key meets before a principal is created or renamed (reserved names,
// allowed providers, characters and lengths of names), the comparisons of the lookups, and the
// builders of the secret-carrying parts of a new principal record (key material, login info).
//
// Names and providers compare after ToLowerUtf8, byte for byte; the one exact comparison is the
// provider "sso" of IsLoginInfoEncrypted. Refusals are thrown wrapped: UserException for a
// reserved name, InvalidArgumentException for a provider or a name that breaks a rule; the
// messages hold the name and provider unchanged. Immutable after construction: thread-safe.
class PrincipalManagerHelper
{
public:
    // ssoHelper: empty when the filespace has no single sign-on principals; then "sso" is no
    // allowed provider.
    PrincipalManagerHelper(std::shared_ptr<const PrincipalKeyValueHelperBase> recordHelper,
                           std::shared_ptr<const SsoKeyValueHelperBase> ssoHelper);

    // UserException "Principal <name> is reserved." for the names admin, admins, administrator
    // and administrators (any letter case) of the default (empty) provider.
    void CheckPrincipalNotReserved(const PrincipalKey& key) const;
    // InvalidArgumentException "Invalid provider for <kind word> '<label>': '<provider>'. Allowed
    // providers: <list joined with ','>" unless the lower-cased provider is in the list.
    void ValidateProvider(const PrincipalKey& key) const;
    // At most 128 bytes of ASCII letters, digits and "#-_.@".
    void ValidateZeltoPrincipalName(const PrincipalKey& key) const;
    // At most 1024 code points, any characters.
    void ValidateExternalPrincipalName(const PrincipalKey& key) const;
    // ValidateProvider, then the name rule of the provider: the first for "" and "zelto".
    void ValidatePrincipalKey(const PrincipalKey& key) const;
    // CheckPrincipalNotReserved, then ValidatePrincipalKey.
    void ValidateNewPrincipal(const PrincipalKey& key) const;

    // Whether a principal record's value matches: its type equals `type` unless that is
    // AnyPrincipalType, and its provider and name equal the given ones ignoring letter case,
    // each only when given. The empty provider matches only the empty one here. Throws
    // std::out_of_range for a value too short to read.
    bool PrincipalMatches(const ConstTuple& value, const std::optional<std::string>& name,
                          const std::optional<std::string>& provider, PrincipalType type) const;
    // Whether the providers are equal ignoring letter case, the empty provider counting as
    // "zelto".
    bool IsSameProvider(const PrincipalKey& first, const PrincipalKey& second) const;

    // The key material of a new password user: public key, private key protected with the
    // password, private key escrowed under the master key (fresh IV), config key and admin field
    // encrypted with the user's public key. The admin field holds the user's own master key when
    // given, else the encrypted empty text up to filespace version 4, else nothing. Crypto
    // failures pass unchanged.
    PrincipalCryptoData MakeUserCryptoData(const SecureString& masterKey, const UserParams& params,
                                           const UserCryptoConfig& crypto,
                                           const AESCryptoBase& aes) const;
    // The key material of a new group: public key and escrowed private key only.
    PrincipalCryptoData MakeGroupCryptoData(const SecureString& masterKey,
                                            const UserCryptoConfig& crypto,
                                            const AESCryptoBase& aes) const;
    // The login-info tuple: plain for the provider "sso" exactly, else encrypted with the public
    // key of `crypto`. Throws InvalidArgumentException when the tuple must be encrypted and no
    // key material is given.
    Tuple MakeLoginInfoTuple(const UserCryptoConfig* crypto, const PrincipalLoginInfo& info,
                             const std::string& provider) const;
    // False only for the provider "sso" exactly (letter case included).
    bool IsLoginInfoEncrypted(const std::string& provider) const;
    Tuple EncryptLoginInfo(const RSACryptoBase& crypto, const ConstTuple& plain) const;
    // Whether the process-wide filespace version is at most 4; throws as
    // FilespaceContext::GetFilespaceVersion while it is unknown.
    bool IsFilespaceVersionUpToV4() const;

    const std::vector<std::string>& GetAllowedProviders() const { return allowedProviders; }

private:
    const std::shared_ptr<const PrincipalKeyValueHelperBase> recordHelper;
    const std::shared_ptr<const SsoKeyValueHelperBase> ssoHelper;
    std::vector<std::string> allowedProviders;
};

} // namespace Auth::V6
