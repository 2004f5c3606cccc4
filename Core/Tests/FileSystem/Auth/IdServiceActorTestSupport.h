#pragma once

// An identity-service actor on a TestActorSystem over a scripted web service, with a recording
// crypto-change observer and real key material: the user's RSA key and group keys whose chains
// open from it, built once per process (generating RSA keys is slow).

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/SecureString.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/PrincipalCryptoMap.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObserver.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/ScriptedWebService.h"

#include <boost/uuid/uuid.hpp>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace IdServiceTest {

// A generated RSA key: its helper, its private key as PKCS#8 PEM and DER.
struct TestKey
{
    std::shared_ptr<RSACryptoHelper> helper;
    std::string pem;
    std::string der;
};

// The user's key (index 0) and further keys (1, 2, ...), made on first use.
const TestKey& Key(int index);

// One link of a key chain: the key's DER encrypted block by block for `opener`'s public key, each
// block in single-line Base64.
std::string ChainLink(const RSACryptoHelper& opener, const std::string& der);

// A signed workspace access token with the given claims (a claim mapped to nullopt is left out).
std::string Jwt(const std::map<std::string, std::optional<std::string>>& claims);

// The claims of the standard test user.
std::map<std::string, std::optional<std::string>> UserClaims();

boost::uuids::uuid Uuid(const std::string& text);

inline const std::string webServiceUrl = "https://ws.example.com";
inline const boost::uuids::uuid userPrincipal = Uuid("11111111-2222-3333-4444-555555555555");
inline const boost::uuids::uuid userId = Uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

class RecordingCryptoObserver : public CallableActor<Auth::CryptoChangeObserver>
{
public:
    explicit RecordingCryptoObserver(std::shared_ptr<std::vector<Auth::PrincipalCryptoMap>> seen)
        : seen(std::move(seen))
    {}
    void OnPrincipalCryptosChanged(const Auth::PrincipalCryptoMap& cryptos) override
    {
        seen->push_back(cryptos);
    }

private:
    std::shared_ptr<std::vector<Auth::PrincipalCryptoMap>> seen;
};

// The scripted web service (unless without one), the identity service over it and a recording
// crypto-change observer, started on any actor system: IdWorld's on the virtual clock, or a real
// one whose transport reaches a hub process.
struct IdActors
{
    ActorRef webService;
    ActorRef idService;
    ActorRef observer;
};
IdActors StartIdActors(ActorSystem& system,
                       std::shared_ptr<WebServiceTest::WebServiceScript> script,
                       std::shared_ptr<std::vector<Auth::PrincipalCryptoMap>> notifications,
                       bool withWebService = true);

class IdWorld
{
public:
    // Without a web service, the actor gets an empty reference, as in the in-memory filespace.
    explicit IdWorld(bool withWebService = true);
    ~IdWorld();

    static Auth::CryptoCredentials Credentials(const std::string& token,
                                               std::optional<std::string> url = std::nullopt);

    // Tokens of the filespace login, received now, valid for an hour.
    static Auth::FilespaceTokensData Tokens(const std::string& accessToken);

    // Scripts a filespace login answering `accessToken` and a first refresh answering `principal`.
    void ScriptLogin(const std::string& accessToken, const Auth::CurrentPrincipal& principal);

    // The current principal of the test user with those groups.
    static Auth::CurrentPrincipal Principal(std::vector<Auth::GroupCrypto> groups,
                                            bool isAdmin = false);

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, idService, method, std::forward<Args>(args)...);
    }

    // Logs in with the standard user's token; throws the login's failure.
    void Login();

    std::size_t CallCount(const std::string& operation) const
    {
        return script->CallsOf(operation).size();
    }

    std::shared_ptr<WebServiceTest::WebServiceScript> script =
        std::make_shared<WebServiceTest::WebServiceScript>();
    std::shared_ptr<std::vector<Auth::PrincipalCryptoMap>> notifications =
        std::make_shared<std::vector<Auth::PrincipalCryptoMap>>();
    TestActorSystem system;
    ActorRef webService;
    ActorRef idService;
    ActorRef observer;
};

// The plain message of the failure when it is an E; "<not thrown>" or "<other: what>" otherwise.
template <typename E, typename F>
std::string FailureOf(F&& call)
{
    try
    {
        call();
    }
    catch (const E& error)
    {
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapped != nullptr ? wrapped->GetWhat() : error.what();
    }
    catch (const std::exception& error)
    {
        return std::string("<other: ") + error.what() + ">";
    }
    return "<not thrown>";
}

} // namespace IdServiceTest
