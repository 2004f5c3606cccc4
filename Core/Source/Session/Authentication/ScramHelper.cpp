#include "Session/Authentication/ScramHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoHash.h"
#include "Crypto/CryptoRandom.h"
#include "Crypto/Pbkdf2.h"
#include "Session/Authentication/Hmac.h"
#include "Session/Authentication/JoinStrings.h"
#include "Session/Authentication/ScramException.h"

#include <vector>

namespace {

const CryptoHash& ScramHash()
{
    return CryptoHash::Sha512();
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
    return Hmac(ScramHash(), saltedPassword, "Client Key");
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
    return JoinStrings({init.userName, init.clientNonce, challengeNonce, entry.salt,
                        std::to_string(entry.iterations), challengeNonce},
                       ",");
}

SecureString ScramHelper::CalculateClientSignature(const SecureString& storedKey,
                                                   const AuthInitParams& init,
                                                   const AuthChallengeParams::Scram& entry,
                                                   const std::string& challengeNonce)
{
    return Hmac(ScramHash(), storedKey, MakeAuthMessage(init, entry, challengeNonce));
}
