#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Session/Authentication/AuthParams.h"

#include <cstdint>
#include <string>

// The stored SCRAM credentials of a new password.
struct ScramCredentials
{
    // SHA-512 of the client key, 64 bytes.
    SecureString storedKey;
    // 16 random bytes.
    std::string salt;
    std::int32_t iterations = 0;
};

// The SCRAM primitives over SHA-512 (RFC 5802's key derivation) of the hub's password login, the
// web-service login and the stored credentials of new passwords. Stateless and reentrant. Every
// raised exception carries its throw site.
class ScramHelper
{
public:
    // Bounds of the iteration count, both included.
    static constexpr std::int32_t MinIterations = 15000;
    static constexpr std::int32_t MaxIterations = 2100000;
    // What new credentials use.
    static constexpr std::int32_t CredentialIterations = 210000;
    static constexpr std::int32_t CredentialSaltSize = 16;

    // count bytes from the cryptographic random source. Throws CryptoException "RAND_bytes
    // failed: <error>" when it fails, InvalidArgumentException for a negative count.
    static std::string RandomBytes(std::int32_t count);
    static std::string GenerateNonce(std::int32_t count);

    // HMAC-SHA-512(PBKDF2-HMAC-SHA-512(password, salt, iterations), "Client Key"). The password is
    // taken byte for byte. Throws ScramException "Unacceptable iterations." outside
    // MinIterations..MaxIterations before any hashing, CryptoException when the library fails.
    static SecureString CalculateClientKey(const SecureString& password, const std::string& salt,
                                           int iterations);
    // SHA-512 of the data.
    static SecureString Hash(const SecureString& data);
    // SHA-512 of the client key; throws as CalculateClientKey.
    static SecureString CalculateStoredKey(const SecureString& password, const std::string& salt,
                                           int iterations);
    // A fresh salt, CredentialIterations, and the stored key for them.
    static ScramCredentials CreateCredentials(const SecureString& password);

    // The text the client signs: user name, client nonce, challenge nonce, salt, iterations in
    // decimal, challenge nonce, joined by commas, all raw bytes.
    static std::string MakeAuthMessage(const AuthInitParams& init,
                                       const AuthChallengeParams::Scram& entry,
                                       const std::string& challengeNonce);
    // HMAC-SHA-512 keyed with the stored key over MakeAuthMessage.
    static SecureString CalculateClientSignature(const SecureString& storedKey,
                                                 const AuthInitParams& init,
                                                 const AuthChallengeParams::Scram& entry,
                                                 const std::string& challengeNonce);

    // Byte-wise XOR; where the inputs differ in length the longer one's tail is kept unchanged.
    // Either result of SCRAM's XOR (a proof, a client key) opens the session, hence SecureString.
    template <typename Left, typename Right>
    static SecureString Xor(const Left& left, const Right& right)
    {
        const bool leftLonger = left.size() >= right.size();
        SecureString result = leftLonger ? SecureString(left.begin(), left.end())
                                         : SecureString(right.begin(), right.end());
        const std::size_t common = leftLonger ? right.size() : left.size();
        for (std::size_t index = 0; index < common; ++index)
        {
            result[index] = static_cast<char>(left[index] ^ right[index]);
        }
        return result;
    }
};
