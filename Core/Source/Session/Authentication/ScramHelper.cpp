#include "Session/Authentication/ScramHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoHash.h"
#include "Crypto/CryptoRandom.h"
#include "Crypto/OpenSslError.h"
#include "Crypto/Pbkdf2.h"
#include "Session/Authentication/ScramException.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/hmac.h>

#include <string_view>

namespace {

const CryptoHash& ScramHash()
{
    return CryptoHash::Sha512();
}

SecureString Hmac(const SecureString& key, std::string_view data)
{
    const CryptoHash& hash = ScramHash();
    SecureString digest(static_cast<std::size_t>(hash.GetSize()), '\0');
    unsigned int length = 0;
    if (HMAC(hash.GetDigest(), key.data(), boost::numeric_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(),
             reinterpret_cast<unsigned char*>(digest.data()), &length) == nullptr)
    {
        THROW_OPENSSL_ERROR("HMAC_" + hash.GetName());
    }
    digest.resize(length);
    return digest;
}

} // namespace

std::string ScramHelper::RandomBytes(std::int32_t count)
{
    if (count < 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Negative random byte count"), count);
    }
    std::string bytes(static_cast<std::size_t>(count), '\0');
    FillCryptoRandom(bytes.data(), bytes.size());
    return bytes;
}

std::string ScramHelper::GenerateNonce(std::int32_t count)
{
    return RandomBytes(count);
}

SecureString ScramHelper::CalculateClientKey(const SecureString& password, const std::string& salt,
                                             int iterations)
{
    if (iterations < MinIterations || iterations > MaxIterations)
    {
        THROW_EXCEPTION(ScramException("Unacceptable iterations."), iterations);
    }
    const SecureString saltedPassword = Pbkdf2(ScramHash()).Digest(password, salt, iterations, -1);
    return Hmac(saltedPassword, "Client Key");
}

SecureString ScramHelper::Hash(const SecureString& data)
{
    return ScramHash().Digest(data);
}

SecureString ScramHelper::CalculateStoredKey(const SecureString& password, const std::string& salt,
                                             int iterations)
{
    return Hash(CalculateClientKey(password, salt, iterations));
}

ScramCredentials ScramHelper::CreateCredentials(const SecureString& password)
{
    ScramCredentials credentials;
    credentials.salt = RandomBytes(CredentialSaltSize);
    credentials.iterations = CredentialIterations;
    credentials.storedKey = CalculateStoredKey(password, credentials.salt, CredentialIterations);
    return credentials;
}

std::string ScramHelper::MakeAuthMessage(const AuthInitParams& init,
                                         const AuthChallengeParams::Scram& entry,
                                         const std::string& challengeNonce)
{
    std::string message;
    for (const std::string* part :
         {&init.userName, &init.clientNonce, &challengeNonce, &entry.salt})
    {
        message += *part;
        message += ',';
    }
    message += std::to_string(entry.iterations);
    message += ',';
    message += challengeNonce;
    return message;
}

SecureString ScramHelper::CalculateClientSignature(const SecureString& storedKey,
                                                   const AuthInitParams& init,
                                                   const AuthChallengeParams::Scram& entry,
                                                   const std::string& challengeNonce)
{
    return Hmac(storedKey, MakeAuthMessage(init, entry, challengeNonce));
}
