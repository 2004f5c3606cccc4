#pragma once

// The stand-in hub's authentication service, "AuthService" (extension 203), and its users:
// - INIT: a user who logs in without proof gets the challenge "DEFAULT"; any other name gets a
//   "SCRAM" challenge with one entry (the user's salt and iteration count) and the nonce = client
//   nonce + 16 random bytes. An unknown name gets a challenge with a random salt all the same and
//   fails at the proof, as a wrong password does.
// - PROOF: one SCRAM proof for a challenge this service made (each challenge is answered once),
//   checked as the hub checks it: client key = proof XOR HMAC(stored key, auth message), and the
//   stored key must be SHA-512(client key). Success answers a token pair: an access token, the
//   hub's login token (HubJwt.h) that "SessionService" takes, and a refresh token with an expiry
//   of its own, signed so that it opens no session. Anything else is type 6.
// - TOKEN_RENEWAL: a new pair while the refresh token is valid, type 6 otherwise.
// Users come from the in-process options or from a users file (ReadHubUsers); each record is made
// with ScramHelper::CreateCredentials, so making a hub costs one key derivation per user. A name
// that neither gives is looked up in the hub's store, where clients keep their principals' SCRAM
// records ("PrincipalManagerService", HubPrincipalService.h): their stored keys are encrypted for
// the hub, so only a hub given the private half of its key pair finds them.

#include "Crypto/RSACryptoBase.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "Session/Authentication/ScramHelper.h"
#include "Support/Hub/HubServices.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace HubTest {

inline constexpr const char* AuthServiceName = "AuthService";

// One user as a test or a users file names it.
struct HubUserSpec
{
    std::string name;
    std::string password;
    // Logs in without proof (challenge "DEFAULT"); the password is not used.
    bool withoutProof = false;
};

// The users of a users file, one a line; empty lines and lines starting with "#" are skipped:
//     password <name> <password>     the password is the rest of the line, spaces included
//     default <name>                 a user who logs in without proof
// Throws std::runtime_error naming the file and the line for an unreadable file, an unknown
// keyword, a missing name or password, or a name given twice.
std::vector<HubUserSpec> ReadHubUsers(const std::filesystem::path& file);

// How long the tokens of a completed login last.
struct HubTokenLifetimes
{
    std::chrono::seconds access{3600};
    std::chrono::seconds refresh{86400};
};

// The users' stored credentials and the challenges not yet answered. Thread-safe.
class HubAuthTable
{
public:
    // Throws std::invalid_argument for a name given twice or an empty one.
    explicit HubAuthTable(const std::vector<HubUserSpec>& users);

    struct Challenge
    {
        bool withoutProof = false;
        std::string nonce;
        AuthChallengeParams::Scram entry;
    };
    // Whether the name is one of the table's users.
    bool Knows(const std::string& name) const;
    // The challenge for the name and the client nonce, kept until its proof comes. `stored` are
    // the credentials of a name the table does not know, when the hub's store has them.
    Challenge Open(const std::string& name, const std::string& clientNonce,
                   const std::optional<ScramCredentials>& stored = std::nullopt);
    // The user the proof of the challenge with this nonce proves; absent for an unknown nonce, a
    // challenge answered already, an unknown user or a wrong proof.
    std::optional<std::string> Prove(const std::string& nonce, const std::string& proof);

private:
    struct User
    {
        bool withoutProof = false;
        ScramCredentials credentials;
    };
    struct Pending
    {
        std::string name;
        std::string clientNonce;
        AuthChallengeParams::Scram entry;
        std::optional<ScramCredentials> stored;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, User> m_users;
    std::map<std::string, Pending> m_pending;
};

// Where "AuthService" finds the users the hub's store keeps: a link to the store and the hub's
// private key. Without a key the store is not asked.
struct HubStoredUsers
{
    std::unique_ptr<AwaitableSyncStoreAdapter> link;
    std::shared_ptr<const RSACryptoBase> serverKey;
};

class HubAuthService : public StandInService
{
public:
    HubAuthService(HubServiceContext context, std::shared_ptr<HubAuthTable> users,
                   HubTokenLifetimes lifetimes, HubStoredUsers stored = {});
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;
    // Logins come before any session.
    bool AllowsMissingToken() const override { return true; }

protected:
    // "INIT", "PROOF", "TOKEN_RENEWAL"; "unknown" for a request without the payload.
    std::string OperationOf(const RequestMessage& request) const override;

private:
    // The stored credentials of a name the table does not know; absent when there are none.
    std::optional<ScramCredentials> FindStored(const std::string& name);

    std::shared_ptr<HubAuthTable> m_users;
    HubTokenLifetimes m_lifetimes;
    HubStoredUsers m_stored;
};

} // namespace HubTest
