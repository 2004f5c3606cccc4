/*
 * Answers password logins in two requests and issues the tokens that follow. ReadHubUsers turns a
 * users file into specs, HubAuthTable turns the specs into credentials, and
 * HubAuthService::ProcessRequest drives the table. INIT goes through FindStored and Open, which
 * files a pending challenge under its nonce; PROOF goes through Prove, which takes that entry out
 * again and checks the proof against it. One mutex guards both the users and the pending
 * challenges. Access and refresh tokens are made alike but signed with different keys, and a
 * renewal accepts only the refresh kind.
 */
#include "Support/Hub/HubAuthService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoBase.h"
#include "Session/AuthMessage.pb.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubPrincipalService.h"

#include <openssl/crypto.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace HubTest {

namespace {

// Bytes added to the client nonce. The combined nonce is the key of m_pending, so this random part
// keeps two logins apart that send the same client nonce.
constexpr std::int32_t HubNonceSize = 16;
// One text for a request with the wrong number of proofs and for a failed proof, so the refusal
// does not tell which check it failed.
constexpr const char* RefusedText = "Invalid user name or password.";

// Refresh tokens are signed with a key of their own, so that one never opens a session.
std::string RefreshKeyOf(const std::string& tokenKey)
{
    // Issuing in setTokens and checking in TOKEN_RENEWAL must both go through here; with a
    // different derivation on either side no refresh token would verify.
    return tokenKey + "\nrefresh";
}

std::string TokenFor(const std::string& key, const std::string& subject,
                     const std::string& filespaceId, std::chrono::seconds lifetime)
{
    // The cast cuts to whole seconds: 100.9 s plus a lifetime of 3600 s expires at 3700, so a
    // token may last up to a second less than asked.
    const auto expiry = std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() + lifetime);
    return MakeHubToken(key, HubTokenClaims{subject, filespaceId, expiry});
}

// Being noreturn, it can end a branch of ReadHubUsers without a return after it.
[[noreturn]] void BadUsersLine(const std::filesystem::path& file, std::size_t line,
                               const std::string& why)
{
    throw std::runtime_error("users file " + file.string() + " line " + std::to_string(line) +
                             ": " + why);
}

} // namespace

std::vector<HubUserSpec> ReadHubUsers(const std::filesystem::path& file)
{
    // Binary mode keeps line ends as they are in the file on each platform, so the '\r' check
    // below is the one place that deals with them.
    std::ifstream input(file, std::ios::binary);
    if (!input)
    {
        throw std::runtime_error("cannot read the users file " + file.string());
    }
    std::vector<HubUserSpec> users;
    std::string text;
    // The count goes up in the loop header, so skipped lines count too and an error names the line
    // an editor shows.
    for (std::size_t line = 1; std::getline(input, text); ++line)
    {
        // getline removes only '\n'. A '\r' left by a CRLF file would otherwise become the last
        // character of the password or name.
        if (!text.empty() && text.back() == '\r')
        {
            text.pop_back();
        }
        if (text.empty() || text.front() == '#')
        {
            continue;
        }
        // "password ann my secret" splits into the keyword "password" and the rest "ann my
        // secret"; nameEnd is then 3, the name "ann" and the password "my secret". Without a
        // space, find gives npos and substr takes the whole text.
        const std::size_t keywordEnd = text.find(' ');
        const std::string keyword = text.substr(0, keywordEnd);
        const std::string rest = keywordEnd == std::string::npos ? "" : text.substr(keywordEnd + 1);
        const std::size_t nameEnd = rest.find(' ');
        HubUserSpec user;
        user.name = rest.substr(0, nameEnd);
        // Tested before the keyword, so a lone unknown word is reported as a missing name. Two
        // spaces after the keyword end here as well, since the rest then starts with a space and
        // the name is empty.
        if (user.name.empty())
        {
            BadUsersLine(file, line, "no user name");
        }
        if (keyword == "default")
        {
            // A trailing space is enough to be refused: "default ann " has nameEnd 3, not npos.
            if (nameEnd != std::string::npos)
            {
                BadUsersLine(file, line, "a user without proof takes no password");
            }
            user.withoutProof = true;
        }
        else if (keyword == "password")
        {
            // The second test catches a name followed by a space and nothing more: "ann " has
            // nameEnd 3 and size 4.
            if (nameEnd == std::string::npos || nameEnd + 1 == rest.size())
            {
                BadUsersLine(file, line, "no password");
            }
            user.password = rest.substr(nameEnd + 1);
        }
        else
        {
            BadUsersLine(file, line, "unknown keyword \"" + keyword + "\"");
        }
        for (const HubUserSpec& earlier : users)
        {
            if (earlier.name == user.name)
            {
                BadUsersLine(file, line, "user " + user.name + " given twice");
            }
        }
        users.push_back(std::move(user));
    }
    return users;
}

HubAuthTable::HubAuthTable(const std::vector<HubUserSpec>& users)
{
    for (const HubUserSpec& given : users)
    {
        if (given.name.empty())
        {
            throw std::invalid_argument("a stand-in hub user without a name");
        }
        if (m_users.count(given.name) != 0)
        {
            throw std::invalid_argument("stand-in hub user " + given.name + " given twice");
        }
        // operator[] creates the entry, so the duplicate check has to come before it.
        User& user = m_users[given.name];
        user.withoutProof = given.withoutProof;
        // A user without proof keeps empty credentials; Open and Prove both look at withoutProof
        // before they would read them.
        if (!given.withoutProof)
        {
            user.credentials = ScramHelper::CreateCredentials(SecureString(given.password));
        }
    }
}

// The set of users is fixed by the constructor, so the answer still holds after the lock is
// released. FindStored relies on that.
bool HubAuthTable::Knows(const std::string& name) const
{
    const std::lock_guard lock(m_mutex);
    return m_users.count(name) != 0;
}

HubAuthTable::Challenge HubAuthTable::Open(const std::string& name, const std::string& clientNonce,
                                           const std::optional<ScramCredentials>& stored)
{
    const std::lock_guard lock(m_mutex);
    Challenge challenge;
    const auto user = m_users.find(name);
    if (user != m_users.end() && user->second.withoutProof)
    {
        // Nothing is added to m_pending and the nonce stays empty, so no proof can follow this
        // challenge.
        challenge.withoutProof = true;
        return challenge;
    }
    challenge.nonce = clientNonce + ScramHelper::RandomBytes(HubNonceSize);
    // A user of the table wins over a stored record of the same name; `stored` counts only when
    // the table lacks the name.
    const bool fromStore = user == m_users.end() && stored.has_value();
    if (user != m_users.end())
    {
        challenge.entry = {user->second.credentials.salt, user->second.credentials.iterations};
    }
    else if (fromStore)
    {
        challenge.entry = {stored->salt, stored->iterations};
    }
    else
    {
        // Looks like any other user's, so the answer does not tell who exists.
        challenge.entry = {ScramHelper::RandomBytes(ScramHelper::CredentialSaltSize),
                           ScramHelper::CredentialIterations};
    }
    // Keeps the salt and iterations exactly as sent, because Prove must compute the signature over
    // the same values. Stored credentials are kept too, so the proof is checked against the record
    // read at INIT even if the store changes in between.
    m_pending[challenge.nonce] =
        Pending{name, clientNonce, challenge.entry, fromStore ? stored : std::nullopt};
    return challenge;
}

std::optional<std::string> HubAuthTable::Prove(const std::string& nonce, const std::string& proof)
{
    const std::lock_guard lock(m_mutex);
    const auto pending = m_pending.find(nonce);
    if (pending == m_pending.end())
    {
        return std::nullopt;
    }
    // Taken out before any check, so a wrong proof uses up the challenge as well and another try
    // needs a new INIT. The entry is moved to a local first because erase destroys it.
    const Pending login = std::move(pending->second);
    m_pending.erase(pending);
    const auto user = m_users.find(login.name);
    if (user != m_users.end() && user->second.withoutProof)
    {
        return std::nullopt;
    }
    // A name that neither the table nor the store had got a random salt from Open; there is no key
    // to check against, so it is refused whatever the proof.
    if (user == m_users.end() && !login.stored)
    {
        return std::nullopt;
    }
    // Refers into m_users or into login, without a copy; the lock held to the end and the local
    // login keep both alive.
    const SecureString& storedKey =
        user != m_users.end() ? user->second.credentials.storedKey : login.stored->storedKey;
    // The signature covers the name, both nonces, the salt and the iterations. If one of them
    // differs from what the client used, the client key recovered below is wrong.
    const SecureString signature = ScramHelper::CalculateClientSignature(
        storedKey, AuthInitParams{login.name, login.clientNonce}, login.entry, nonce);
    // Xor pairs the bytes of the two, so their lengths must agree first.
    if (proof.size() != signature.size())
    {
        return std::nullopt;
    }
    // The client sends client key XOR signature, so a second XOR gives the client key back: key
    // byte 0x5A with signature byte 0x0F is sent as 0x55, and 0x55 XOR 0x0F is 0x5A again.
    const SecureString hashed = ScramHelper::Hash(ScramHelper::Xor(proof, signature));
    // The sizes are compared first because CRYPTO_memcmp reads storedKey.size() bytes from both
    // sides. Its running time does not depend on where the bytes differ.
    if (hashed.size() != storedKey.size() ||
        CRYPTO_memcmp(hashed.data(), storedKey.data(), storedKey.size()) != 0)
    {
        return std::nullopt;
    }
    return login.name;
}

HubAuthService::HubAuthService(HubServiceContext context, std::shared_ptr<HubAuthTable> users,
                               HubTokenLifetimes lifetimes, HubStoredUsers stored)
    : StandInService(AuthServiceName, std::move(context))
    , m_users(std::move(users))
    , m_lifetimes(lifetimes)
    , m_stored(std::move(stored))
{}

std::optional<ScramCredentials> HubAuthService::FindStored(const std::string& name)
{
    // Cheap checks come first, so a user of the table costs no request to the store. With the
    // default HubStoredUsers both pointers are null and the store is left alone.
    if (!m_stored.link || !m_stored.serverKey || m_users->Knows(name))
    {
        return std::nullopt;
    }
    const std::optional<HubStoredScram> record = FindStoredScram(*m_stored.link, name);
    if (!record)
    {
        return std::nullopt;
    }
    ScramCredentials credentials;
    credentials.salt = record->salt;
    credentials.iterations = static_cast<std::int32_t>(record->iterations);
    try
    {
        // The decrypted key lies in a plain std::string, which does not wipe its memory when
        // freed, so it is overwritten here. Pointer and size are passed because a binary key may
        // contain zero bytes.
        std::string plain = m_stored.serverKey->Decrypt(record->encryptedStoredKey);
        credentials.storedKey = SecureString(plain.data(), plain.size());
        OPENSSL_cleanse(plain.data(), plain.size());
    }
    catch (const CryptoException&)
    {
        // A record encrypted for another hub's key: this hub cannot check its proofs, so the
        // name logs in as an unknown one does, and fails at the proof.
        return std::nullopt;
    }
    return credentials;
}

// Makes the same presence test as ProcessRequest but gives a name instead of throwing, so a
// malformed request can still be named.
std::string HubAuthService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(auth_request) || !envelope.GetExtension(auth_request).has_type())
    {
        return "unknown";
    }
    return AuthRequestMsg::Type_Name(envelope.GetExtension(auth_request).type());
}

void HubAuthService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    // type() of an absent field would return the enum's default value, so its presence is checked
    // before the switch relies on it.
    if (!envelope.HasExtension(auth_request) || !envelope.GetExtension(auth_request).has_type())
    {
        THROW_EXCEPTION(InvalidArgumentException("No authentication request in the call"));
    }
    const AuthRequestMsg& asked = envelope.GetExtension(auth_request);
    const std::string& filespaceId = Context().filespaceId;
    const std::string& tokenKey = Context().tokenKey;
    auto response = std::make_unique<ResponseMessage>();
    AuthResponseMsg& answer = *response->GetContent().MutableExtension(auth_response);
    // Both tokens carry the same subject and filespace and differ in key and lifetime. A renewal
    // comes through here too, so it also hands out a fresh refresh token with a full lifetime.
    const auto setTokens = [&](const std::string& subject, AuthResponseMsg::AuthTokens& tokens) {
        tokens.set_access_token(TokenFor(tokenKey, subject, filespaceId, m_lifetimes.access));
        tokens.set_refresh_token(
            TokenFor(RefreshKeyOf(tokenKey), subject, filespaceId, m_lifetimes.refresh));
    };
    switch (asked.type())
    {
    case AuthRequestMsg::INIT:
    {
        // FindStored is an argument and so finishes before Open takes the table's lock; a slow
        // store does not hold up other logins there.
        const HubAuthTable::Challenge challenge =
            m_users->Open(asked.init().user_name(), asked.init().client_nonce(),
                          FindStored(asked.init().user_name()));
        AuthResponseMsg::AuthChallenge& sent = *answer.mutable_challenge();
        if (challenge.withoutProof)
        {
            sent.set_login_type("DEFAULT");
            break;
        }
        sent.set_login_type("SCRAM");
        sent.set_nonce(challenge.nonce);
        AuthResponseMsg::AuthChallenge::Scram& entry = *sent.add_scram();
        entry.set_salt(challenge.entry.salt);
        entry.set_iterations(static_cast<std::uint32_t>(challenge.entry.iterations));
        break;
    }
    case AuthRequestMsg::PROOF:
    {
        const AuthRequestMsg::AuthProof& proof = asked.proof();
        // INIT offers exactly one SCRAM entry, so exactly one proof fits. A request refused here
        // has not reached Prove, and its challenge stays pending.
        if (proof.scram_proofs_size() != 1 || proof.rozo_proofs_size() != 0)
        {
            THROW_EXCEPTION(UnauthorizedException(RefusedText));
        }
        const std::optional<std::string> user =
            m_users->Prove(proof.nonce(), proof.scram_proofs(0));
        if (!user)
        {
            THROW_EXCEPTION(UnauthorizedException(RefusedText));
        }
        setTokens(*user, *answer.mutable_completed()->mutable_tokens());
        break;
    }
    case AuthRequestMsg::TOKEN_RENEWAL:
    {
        // Throws UnauthorizedException "Invalid token: ..." for a token this hub did not issue
        // as a refresh token, or one that has expired.
        const HubTokenClaims claims = VerifyHubToken(
            RefreshKeyOf(tokenKey), asked.renew_tokens().refresh_token(), filespaceId);
        // The subject comes from the verified refresh token alone; neither the table nor the store
        // is asked again.
        setTokens(claims.subject, *answer.mutable_tokens());
        break;
    }
    }
    // `asked` points into the request and `answer` into the response, so both are handed on only
    // after the switch is done with them.
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
