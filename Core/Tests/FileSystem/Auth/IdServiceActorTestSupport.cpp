#include "FileSystem/Auth/IdServiceActorTestSupport.h"

#include "Common/Utils/Base64.h"
#include "FileSystem/Auth/CurrentPrincipal.h"
#include "Support/Crypto/ThrowAwayRsaPairs.h"

#include <Poco/JSON/Object.h>
#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace IdServiceTest {

namespace IdServiceActorTestSupportLocal {

TestKey MakeKey()
{
    TestKey key;
    key.helper = RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V7);
    key.pem = key.helper->ExportKeys().second;
    std::string body;
    std::string line;
    for (const char c : key.pem)
    {
        if (c == '\n')
        {
            if (line.find("-----") == std::string::npos)
            {
                body += line;
            }
            line.clear();
        }
        else if (c != '\r')
        {
            line.push_back(c);
        }
    }
    const auto decoded = Base64Decode(body);
    key.der.assign(decoded.begin(), decoded.end());
    return key;
}

} // namespace IdServiceActorTestSupportLocal

const TestKey& Key(int index)
{
    static std::mutex mutex;
    static std::deque<TestKey> keys;
    const std::lock_guard<std::mutex> lock(mutex);
    while (static_cast<int>(keys.size()) <= index)
    {
        keys.push_back(IdServiceActorTestSupportLocal::MakeKey());
    }
    return keys[static_cast<std::size_t>(index)];
}

std::string ChainLink(const RSACryptoHelper& opener, const std::string& der)
{
    const std::size_t blockSize = static_cast<std::size_t>(opener.GetMaxBlockSize());
    std::string link;
    for (std::size_t offset = 0; offset < der.size(); offset += blockSize)
    {
        const auto block = Base64Decode(opener.Encrypt(der.substr(offset, blockSize)));
        link += Base64EncodeSingleLine(std::string(block.begin(), block.end()));
    }
    return link;
}

std::string Jwt(const std::map<std::string, std::optional<std::string>>& claims)
{
    Poco::JWT::Token token;
    for (const auto& [name, value] : claims)
    {
        if (value)
        {
            token.payload().set(name, *value);
        }
    }
    Poco::JWT::Signer signer("0123456789ABCDEF0123456789ABCDEF");
    return signer.sign(token, Poco::JWT::Signer::ALGO_HS256);
}

std::map<std::string, std::optional<std::string>> UserClaims()
{
    return {{"workspaceId", "workspace-1"},
            {"principalId", boost::uuids::to_string(userPrincipal)},
            {"userId", boost::uuids::to_string(userId)},
            {"email", "user@example.com"},
            {"iss", webServiceUrl}};
}

boost::uuids::uuid Uuid(const std::string& text)
{
    return boost::lexical_cast<boost::uuids::uuid>(text);
}

IdActors StartIdActors(ActorSystem& system,
                       std::shared_ptr<WebServiceTest::WebServiceScript> script,
                       std::shared_ptr<std::vector<Auth::PrincipalCryptoMap>> notifications,
                       bool withWebService)
{
    IdActors actors;
    if (withWebService)
    {
        actors.webService = system.CreateActorOf(
            system.GetDefaultDispatcher(), "WebServiceClientActor", [script = std::move(script)] {
                return std::make_unique<WebServiceTest::ScriptedWebService>(script);
            });
    }
    actors.idService = system.CreateActorOf(
        system.GetDefaultDispatcher(), "IdServiceActor", [webService = actors.webService] {
            return std::make_unique<Auth::IdServiceActor>(webService);
        });
    actors.observer = system.CreateActorOf(
        system.GetDefaultDispatcher(), "UserSessionActor", [seen = std::move(notifications)] {
            return std::make_unique<RecordingCryptoObserver>(seen);
        });
    return actors;
}

IdWorld::IdWorld(bool withWebService)
{
    const IdActors actors = StartIdActors(system, script, notifications, withWebService);
    webService = actors.webService;
    idService = actors.idService;
    observer = actors.observer;
    system.RunUntilIdle();
}

IdWorld::~IdWorld()
{
    system.Stop(10);
}

Auth::CryptoCredentials IdWorld::Credentials(const std::string& token,
                                             std::optional<std::string> url)
{
    Auth::CryptoCredentials credentials;
    credentials.privateKey = SecureString(Key(0).pem);
    credentials.secret = SecureString(32, 'S');
    credentials.token = SecureString(token);
    credentials.filespaceId = "filespace-1";
    credentials.webServiceUrl = std::move(url);
    return credentials;
}

Auth::FilespaceTokensData IdWorld::Tokens(const std::string& accessToken)
{
    Auth::FilespaceTokensData tokens;
    tokens.accessToken = SecureString(accessToken);
    tokens.accessTokenTtl = 3600;
    tokens.refreshToken = SecureString("refresh-" + accessToken);
    tokens.refreshTokenTtl = 86400;
    tokens.receivedSteadyTime = std::chrono::steady_clock::now();
    tokens.receivedSystemTime =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return tokens;
}

void IdWorld::ScriptLogin(const std::string& accessToken, const Auth::CurrentPrincipal& principal)
{
    script->filespaceLogin.Then(Tokens(accessToken));
    script->fetchCurrentPrincipal.Then(principal);
}

Auth::CurrentPrincipal IdWorld::Principal(std::vector<Auth::GroupCrypto> groups, bool isAdmin)
{
    Auth::CurrentPrincipal principal;
    principal.principalId = userPrincipal;
    principal.groupCryptos = std::move(groups);
    principal.isAdmin = isAdmin;
    return principal;
}

void IdWorld::Login()
{
    Call(&Auth::FilespaceLoginControl::Login, Credentials(Jwt(UserClaims())));
}

} // namespace IdServiceTest
