#include "FileSystem/Auth/UserSession/ScramContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoHash.h"
#include "Session/Authentication/Hmac.h"
#include "Session/Authentication/JoinStrings.h"
#include "Session/Authentication/ScramException.h"
#include "Session/Authentication/ScramHelper.h"

#include <sstream>

namespace Auth {
namespace {

constexpr std::int32_t ClientNonceSize = 24;

// Compact JSON of a text-valued object; Poco's object keeps its keys sorted.
template <typename Text>
Text Stringify(const Poco::JSON::Object& object)
{
    std::ostringstream text;
    object.stringify(text);
    const std::string result = text.str();
    return Text(result.begin(), result.end());
}

} // namespace

ScramContext::ScramContext(const std::string& email, const SecureString& password)
    : email(email)
    , password(password)
    , clientNonce(ScramHelper::RandomBytes(ClientNonceSize))
{}

std::string ScramContext::GenerateClientFirst() const
{
    Poco::JSON::Object message;
    message.set("clientNonce", Base64EncodeSingleLine(clientNonce));
    message.set("email", email);
    return Stringify<std::string>(message);
}

ScramContext::ServerFirstResponse
ScramContext::ParseServerFirstResponse(const Poco::JSON::Object::Ptr& reply)
{
    try
    {
        if (reply.isNull())
        {
            throw std::invalid_argument("no reply");
        }
        const std::string nonceText = reply->getValue<std::string>("fullNonce");
        const int iterations = reply->getValue<int>("iterations");
        const std::string saltText = reply->getValue<std::string>("salt");
        return ServerFirstResponse{Base64Decode(nonceText), iterations, Base64Decode(saltText)};
    }
    catch (...)
    {
        // The web service's own wording of what is wrong is of no use to the user logging in.
        THROW_EXCEPTION(UnauthorizedException("Invalid server first response."));
    }
}

SecureString ScramContext::GenerateClientFinal(const Poco::JSON::Object::Ptr& serverFirst) const
{
    const ServerFirstResponse challenge = ParseServerFirstResponse(serverFirst);
    if (challenge.nonce.compare(0, clientNonce.size(), clientNonce) != 0)
    {
        THROW_EXCEPTION(ScramException("Unacceptable nonce."));
    }
    const SecureString clientKey =
        ScramHelper::CalculateClientKey(password, challenge.salt, challenge.iterations);
    const SecureString storedKey = CryptoHash::Sha512().Digest(clientKey);
    // The multi-line Base64 is what the web service signs; nonces and salts of up to 54 bytes
    // fit one line, so it only differs from the single-line form for longer ones.
    const std::string nonceText = Base64Encode(challenge.nonce);
    const std::string authMessage =
        JoinStrings({ToValidUtf8(email), nonceText, Base64Encode(challenge.salt),
                     std::to_string(challenge.iterations), nonceText},
                    ",");
    const SecureString signature = Hmac(CryptoHash::Sha512(), storedKey, authMessage);
    const SecureString proof = ScramHelper::Xor(clientKey, signature);

    Poco::JSON::Object message;
    message.set("fullNonce", Base64EncodeSingleLine(challenge.nonce));
    message.set("proof", Base64EncodeSingleLine(proof));
    return Stringify<SecureString>(message);
}

} // namespace Auth
