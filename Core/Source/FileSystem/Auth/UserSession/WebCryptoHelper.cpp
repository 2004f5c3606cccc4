#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/AESCipherUtils.h"
#include "Crypto/CryptoException.h"
#include "Crypto/CryptoHash.h"
#include "Crypto/Pbkdf2.h"
#include "Crypto/RSACryptoHelper.h"

namespace WebCryptoHelperLocal {

constexpr int KeyEncryptionKeySize = 32;
constexpr int GcmIvSize = 16;
constexpr int GcmTagSize = 16;
constexpr std::string_view PemBegin = "-----BEGIN PRIVATE KEY-----\n";
constexpr std::string_view PemEnd = "-----END PRIVATE KEY-----";

// The key chain's RSA keys are of filespace version 7, whose helpers decrypt with OAEP.
constexpr FilespaceVersion ChainVersion = FilespaceVersion::V7;

// Runs the unlocking step; a failure of the crypto layer means the password or secret was wrong.
template <typename Step>
SecureString Guarded(Step&& step)
{
    try
    {
        return step();
    }
    catch (const CryptoException&)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
}

} // namespace WebCryptoHelperLocal

SecureString WebCryptoHelper::DecryptUserKeyGuarded(const std::string& userEncryptedKey,
                                                    const SecureString& password,
                                                    const std::string& salt, int iterations)
{
    return WebCryptoHelperLocal::Guarded(
        [&] { return DecryptUserKey(userEncryptedKey, password, salt, iterations); });
}

SecureString WebCryptoHelper::DecryptUserKey(const std::string& userEncryptedKey,
                                             const SecureString& password, const std::string& salt,
                                             int iterations)
{
    const std::string saltBytes = Base64Decode(salt);
    const SecureString keyEncryptionKey =
        DeriveUserKeyEncryptionKey(password, saltBytes, iterations);
    return AESCipherUtils::AesUnwrap(keyEncryptionKey, Base64Decode(userEncryptedKey));
}

SecureString WebCryptoHelper::DeriveUserKeyEncryptionKey(const SecureString& password,
                                                         const std::string& salt, int iterations)
{
    if (iterations < MinUserKeyIterations || iterations > MaxUserKeyIterations)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    return Pbkdf2(CryptoHash::Sha512())
        .Digest(password, salt, iterations, WebCryptoHelperLocal::KeyEncryptionKeySize);
}

SecureString WebCryptoHelper::DecryptServiceAccountKeyGuarded(const std::string& eAccountKey,
                                                              const SecureString& secret)
{
    return WebCryptoHelperLocal::Guarded(
        [&] { return DecryptServiceAccountKey(eAccountKey, secret); });
}

SecureString WebCryptoHelper::DecryptServiceAccountKey(const std::string& eAccountKey,
                                                       const SecureString& secret)
{
    const SecureString keyEncryptionKey = Base64Decode<SecureString>(secret);
    return AESCipherUtils::AesUnwrap(keyEncryptionKey, Base64Decode(eAccountKey));
}

SecureString WebCryptoHelper::DecryptPrivateKey(const std::string& encryptedPrivateKey,
                                                const SecureString& key)
{
    const SecureString der = AESCipherUtils::DecryptGcm256(key, Base64Decode(encryptedPrivateKey),
                                                           WebCryptoHelperLocal::GcmIvSize,
                                                           WebCryptoHelperLocal::GcmTagSize);
    return ToPrivateKeyPem(der);
}

SecureString WebCryptoHelper::DecryptWorkspaceCommonKey(const std::string& eWorkspaceCommonKey,
                                                        const std::string& eInvitationPrivateKey,
                                                        const SecureString& memberPrivateKeyPem)
{
    const auto member =
        RSACryptoHelper::Create(memberPrivateKeyPem, WebCryptoHelperLocal::ChainVersion);
    const WipedString invitationDer(member->DecryptBlocked(eInvitationPrivateKey));
    const auto invitation = RSACryptoHelper::Create(ToPrivateKeyPem(invitationDer.Get()),
                                                    WebCryptoHelperLocal::ChainVersion);
    const WipedString commonKey(invitation->Decrypt(eWorkspaceCommonKey));
    return SecureString(commonKey.Get().begin(), commonKey.Get().end());
}

SecureString WebCryptoHelper::DecryptPrivateKeyWithRsa(const std::string& encryptedPrivateKey,
                                                       const std::shared_ptr<RSACryptoHelper>& rsa)
{
    if (!rsa)
    {
        THROW_EXCEPTION(InvalidArgumentException("No RSA key given"));
    }
    const WipedString der(rsa->DecryptBlocked(encryptedPrivateKey));
    return ToPrivateKeyPem(der.Get());
}

SecureString WebCryptoHelper::ToPrivateKeyPem(const SecureString& der)
{
    return DoToPrivateKeyPem(std::string_view(der.data(), der.size()));
}

SecureString WebCryptoHelper::ToPrivateKeyPem(const std::string& der)
{
    return DoToPrivateKeyPem(der);
}

SecureString WebCryptoHelper::DoToPrivateKeyPem(std::string_view der)
{
    using namespace WebCryptoHelperLocal;
    const SecureString base64 = Base64Encode<SecureString>(der);
    // One buffer: growing it would leave copies of the key in released blocks (wiped, but
    // needlessly many).
    SecureString pem;
    pem.reserve(base64.size() + PemBegin.size() + 1 + PemEnd.size());
    pem.append(PemBegin);
    pem.append(base64);
    // A full last line already ends with CR LF; another line feed would leave a blank line before
    // the end marker, and the library's PEM reader refuses the block then (a DER of a multiple of
    // 54 bytes, as some 4096-bit keys have).
    if (!base64.ends_with('\n'))
    {
        pem.push_back('\n');
    }
    pem.append(PemEnd);
    return pem;
}
