// The initialisation road end to end: a set-up given the version and the encryption mode of the
// filespace to create, against a hub that holds nothing yet and keeps its sessions open, then the
// user session the initialisation makes on it.

#include "Actors/ActorHost.h"
#include "Actors/ExternalQuery.h"
#include "Actors/LocalActorRef.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/UserSession/UserSessionActor.h"
#include "FileSystem/Auth/V6/AuthInitializer.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/RemotePrincipalManager.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "Support/Actors/RunInActor.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientEndToEndInitTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;
using Access = FileSystemClientTestAccess;

constexpr const char* RootPassword = "Pa55word-of-some-length!";

ActorHostBase& HostOf(const ActorRef& actor)
{
    return *dynamic_cast<LocalActorRef&>(*actor).GetHost();
}

class FileSystemClientEndToEndInitTest : public FileSystemClientEndToEndFixture
{
protected:
    // What the initialisation hands the set-up: the root user and its password.
    static Auth::UserCredentials RootCredentials()
    {
        Auth::UserCredentials credentials;
        credentials.key.name = "root";
        credentials.secret = SecureString(RootPassword);
        return credentials;
    }

    // The hub side gives a new filespace its hub key before the client initialises it; the
    // initialisation reads it back from the settings.
    std::shared_ptr<ServerCryptoConfig> HubKeyedServerCrypto(FilespaceVersion version)
    {
        FileSystemInitHelper::WriteInitSettings(
            Access::ConfigManager(Client()),
            {{"serverRSAPublic", RSACryptoHelper(version).ExportKeys().first}}, version, {});
        return Client().CreateServerCryptoConfig();
    }

    // Whether the hub received any call of the service.
    bool HubCalled(const std::string& service) const
    {
        return hub->Counters().ToJson().find('"' + service + '"') != std::string::npos;
    }

    std::uint64_t PrincipalCalls(const std::string& operation) const
    {
        return hub->Counters().Get(HubTest::PrincipalManagerServiceName, operation).calls;
    }

    // None of the client's actors, its user session's included, is left once torn down.
    void ExpectTornDown()
    {
        Client().TearDownMetadataEnv();
        EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    }
};

TEST_P(FileSystemClientEndToEndInitTest, TheGivenVersionOpensNoSessionAndLogsNobodyIn)
{
    StartEmptyHub(FilespaceVersion::V10);
    // Credentials the start road would log in with: the initialisation uses none of them.
    Client().SetupMetadataEnv(WebServiceCredentials(), FilespaceVersion::V10, "encrypted");

    const FilespaceProperties& properties = Access::Properties(Client());
    EXPECT_EQ(properties.version, FilespaceVersion::V10);
    EXPECT_EQ(properties.encryptionMode, "encrypted");
    EXPECT_FALSE(Client().IsFilespaceInitialized());
    for (const char* name : {"ServerSession", "SessionProxy", "AuthProxy"})
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
    // The set-up did reach the hub, past the services a session needs.
    EXPECT_TRUE(HubCalled("KeyStoreService"));
    EXPECT_FALSE(HubCalled(HubTest::SessionServiceName));
    EXPECT_FALSE(HubCalled(HubTest::AuthServiceName));

    ExpectTornDown();
    EXPECT_FALSE(HubCalled(HubTest::SessionServiceName));
    EXPECT_FALSE(HubCalled(HubTest::AuthServiceName));
}

TEST_P(FileSystemClientEndToEndInitTest, VersionSixListsThePrincipalsTheHubHolds)
{
    StartEmptyHub(FilespaceVersion::V6);
    Client().SetupMetadataEnv(RootCredentials(), FilespaceVersion::V6, "encrypted");
    EXPECT_EQ(Access::Properties(Client()).version, FilespaceVersion::V6);
    EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V2);

    Client().CreateUserSessionActor(HubKeyedServerCrypto(FilespaceVersion::V6));
    const ActorRef session = system.GetActor("UserSessionActor");
    const ActorRef proxy = system.GetActor("PrincipalManagerProxy");
    ASSERT_TRUE(session);
    ASSERT_TRUE(proxy);
    EXPECT_NO_THROW(ActorsTest::ActorOf<Auth::V6::UserSessionActor>(HostOf(session)));
    EXPECT_NO_THROW(ActorsTest::ActorOf<Auth::V6::PrincipalManagerProxy>(HostOf(proxy)));

    // The root user, as the initialisation's first step on the principals makes it: the session
    // reads the hub's principals, then writes the root user there.
    ExternalQuery<>::AwaitCall(0, session, &Auth::V6::AuthInitializer::InitRootUser,
                               SecureString(RootPassword));
    EXPECT_GE(PrincipalCalls("LIST_PRINCIPALS"), 1U);
    EXPECT_EQ(PrincipalCalls("CREATE_PRINCIPAL"), 1U);

    const std::uint64_t listingsBefore = PrincipalCalls("LIST_PRINCIPALS");
    const std::vector<KeyValue> listed =
        ExternalQuery<>::AwaitCall(0, proxy, &Auth::V6::RemotePrincipalManager::ListPrincipals,
                                   Auth::V6::RemotePrincipalManager::ListPrincipalsParams{})
            .records;
    EXPECT_EQ(PrincipalCalls("LIST_PRINCIPALS"), listingsBefore + 1);
    const std::map<std::string, std::string> held = HubRecords();
    const Auth::V6::PrincipalKeyValueHelper records;
    std::vector<std::string> names;
    for (const KeyValue& record : listed)
    {
        names.push_back(records.GetPrincipalRecordName(record.value));
        std::ostringstream key;
        key << record.key;
        const auto found = held.find(key.str());
        ASSERT_NE(found, held.end()) << key.str();
        // The hub's value is the record's tuple with the store's times beside it.
        EXPECT_TRUE(found->second.starts_with('(' + ToValidUtf8(record.value.ToString()) + ", "))
            << names.back();
    }
    EXPECT_EQ(names, std::vector<std::string>{"root"});

    Client().StopUserSession();
    ExpectTornDown();
    EXPECT_FALSE(HubCalled(HubTest::SessionServiceName));
    EXPECT_FALSE(HubCalled(HubTest::AuthServiceName));
}

TEST_P(FileSystemClientEndToEndInitTest, VersionTenMakesTheLaterSessionAndNoPrincipalProxy)
{
    StartEmptyHub(FilespaceVersion::V10);
    Client().SetupMetadataEnv(RootCredentials(), FilespaceVersion::V10, "encrypted");
    Client().CreateUserSessionActor(HubKeyedServerCrypto(FilespaceVersion::V10));
    const ActorRef session = system.GetActor("UserSessionActor");
    ASSERT_TRUE(session);
    EXPECT_NO_THROW(ActorsTest::ActorOf<Auth::UserSessionActor>(HostOf(session)));
    EXPECT_FALSE(system.GetActor("PrincipalManagerProxy"));
    EXPECT_FALSE(HubCalled(HubTest::PrincipalManagerServiceName));

    Client().StopUserSession();
    ExpectTornDown();
}

INSTANTIATE_TEST_SUITE_P(BothRoads, FileSystemClientEndToEndInitTest,
                         testing::Values(HubRoad::Direct, HubRoad::Tls),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemClientEndToEndInitTestLocal
