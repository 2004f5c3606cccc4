#include "Session/Authentication/ClientAuthContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Crypto/RSACryptoHelper.h"
#include "Session/Authentication/ScramException.h"
#include "Session/Authentication/ScramHelper.h"

#include <utility>

namespace {

constexpr std::int32_t ClientNonceSize = 16;
// Each entry may cost up to 2,100,000 PBKDF2 rounds on the hub session's thread; no hub asks for
// more than a few, so a longer challenge would only stall the session.
constexpr std::size_t MaxChallengeEntries = 4;

} // namespace

ClientAuthContext::ClientAuthContext(std::string userName, SecureString password)
    : userName(std::move(userName))
    , password(std::move(password))
    , clientNonce(ScramHelper::GenerateNonce(ClientNonceSize))
{}

AuthInitParams ClientAuthContext::GetAuthInitParams() const
{
    return AuthInitParams{userName, clientNonce};
}

void ClientAuthContext::SetAuthChallenge(const AuthChallengeParams& received)
{
    if (received.nonce.compare(0, clientNonce.size(), clientNonce) != 0)
    {
        THROW_EXCEPTION(ScramException("Unacceptable nonce."));
    }
    if (received.scram.size() + received.rozo.size() > MaxChallengeEntries)
    {
        THROW_EXCEPTION(ScramException("Unacceptable challenge size."), received.scram.size(),
                        received.rozo.size());
    }
    challenge = std::make_unique<AuthChallengeParams>(received);
}

const AuthChallengeParams& ClientAuthContext::RequireChallenge() const
{
    if (!challenge)
    {
        THROW_EXCEPTION(InvalidStateException("No authentication challenge to answer"));
    }
    return *challenge;
}

AuthProofParams ClientAuthContext::GenerateAuthProof() const
{
    const AuthChallengeParams& current = RequireChallenge();
    AuthProofParams proof;
    proof.nonce = current.nonce;
    for (const AuthChallengeParams::Rozo& entry : current.rozo)
    {
        proof.rozoProofs.push_back(GenerateRozoProof(entry));
    }
    for (const AuthChallengeParams::Scram& entry : current.scram)
    {
        proof.scramProofs.push_back(GenerateScramProof(entry));
    }
    return proof;
}

SecureString ClientAuthContext::GenerateScramProof(const AuthChallengeParams::Scram& entry) const
{
    const AuthChallengeParams& current = RequireChallenge();
    const SecureString clientKey =
        ScramHelper::CalculateClientKey(password, entry.salt, entry.iterations);
    const SecureString storedKey = ScramHelper::Hash(clientKey);
    const SecureString signature =
        ScramHelper::CalculateClientSignature(storedKey, GetAuthInitParams(), entry, current.nonce);
    return ScramHelper::Xor(clientKey, signature);
}

SecureString ClientAuthContext::GenerateRozoProof(const AuthChallengeParams::Rozo& entry) const
{
    const AuthChallengeParams& current = RequireChallenge();
    // A key the password does not open is one of several the hub may offer; the others (or the
    // SCRAM proofs) still log the user in, so this one only contributes nothing.
    const std::unique_ptr<RSACryptoHelper> key = ExecuteSafe([&] {
        return MakeRsaCryptoHelperFromKeys(entry.keyData, password, FilespaceVersion::V10);
    });
    if (!key)
    {
        return SecureString();
    }
    const std::string signature = key->Sign(current.nonce);
    return SecureString(signature.begin(), signature.end());
}
