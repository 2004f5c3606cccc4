#include "Common/LogCapture.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "ConfigManager/Client/JsonLocalConfig.h"
#include "ConfigManagerFixture.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Support/Actors/HoldingActor.h"
#include "ThrownError.h"

#include <boost/uuid/random_generator.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientConfigManagerFactoryTestLocal {

namespace {

using namespace ConfigManagerTest;

// The overload by full name.
const auto GetDefinitionByFullName =
    static_cast<Config::SettingDefinition (ConfigManagerBase::*)(const std::string&) const>(
        &ConfigManagerBase::GetDefinition);

// The filespace client's road: a full record handed to the factory, the actor started on a
// TestActorSystem.
class ClientConfigManagerFactoryTest : public ::testing::Test
{
protected:
    ClientConfigManagerFactoryTest()
    {
        std::filesystem::create_directories(folder);
        metaStoreRef = system->CreateActorOf(system->GetDefaultDispatcher(), "MetaStore", [this] {
            return std::make_unique<FakeMetaStore>(journal);
        });
        lockingRef = system->CreateActorOf(system->GetDefaultDispatcher(), "KeyRangeLocking", [] {
            return std::make_unique<ActorsTest::HoldingActor>();
        });
        synchronizerRef = system->CreateActorOf(system->GetDefaultDispatcher(), "Synchronizer", [] {
            return std::make_unique<ActorsTest::HoldingActor>();
        });
        system->RunUntilIdle();

        params.nodeId = 5;
        params.filespaceId = filespaceId;
        params.keyStackVersion = KeyStackVersion::V1;
        params.metaStore = metaStoreRef;
        params.keyRangeLocking = lockingRef;
        params.synchronizer = synchronizerRef;
        // References that share the ownership of `cryptoOwner` but point at no object: the
        // manager treats them as absent, and the owner's use count shows who holds them.
        params.serverCrypto = std::shared_ptr<ServerCryptoConfig>(cryptoOwner, nullptr);
        params.userCrypto = std::shared_ptr<UserCryptoConfig>(cryptoOwner, nullptr);
        params.settingsBuilder = std::make_unique<Config::ConfigSettingsBuilder>();
        params.settingsBuilder->AddDefinitions(TestDefinitions());
        params.configDirectory = folder.string();
    }

    ActorRef CreateManager()
    {
        const ActorRef manager =
            system->CreateActorOf(system->GetDefaultDispatcher(), "ClientConfigManager", [this] {
                return std::unique_ptr<Actor>(Config::CreateClientConfigManager(std::move(params)));
            });
        system->RunUntilIdle();
        return manager;
    }

    template <typename Method, typename... Args>
    auto Call(const ActorRef& manager, Method method, Args&&... args)
    {
        return ActorsTest::Call(*system, manager, method, std::forward<Args>(args)...);
    }

    ~ClientConfigManagerFactoryTest() override
    {
        system.reset();
        std::filesystem::remove_all(folder);
    }

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("clientConfigFactory-" + std::to_string(std::random_device()()));
    Journal journal;
    std::unique_ptr<TestActorSystem> system = std::make_unique<TestActorSystem>();
    ActorRef metaStoreRef;
    ActorRef lockingRef;
    ActorRef synchronizerRef;
    std::shared_ptr<int> cryptoOwner = std::make_shared<int>(0);
    const boost::uuids::uuid filespaceId = boost::uuids::random_generator()();
    Config::ConfigManagerParams params;
};

// The caller destroys its record after the call: it must hold nothing the actor needs, and the
// actor must hold what the record carried, the builder and the folder included.
TEST_F(ClientConfigManagerFactoryTest, TheCallersRecordKeepsOnlyItsPlainValues)
{
    std::ofstream(folder / Config::JsonLocalConfig::FileName)
        << R"({"_settingsVer": 1, "settings": {}})";
    LogCapture capture;
    const ActorRef manager = CreateManager();

    EXPECT_FALSE(params.metaStore);
    EXPECT_FALSE(params.keyRangeLocking);
    EXPECT_FALSE(params.synchronizer);
    EXPECT_EQ(params.serverCrypto.use_count(), 0);
    EXPECT_EQ(params.userCrypto.use_count(), 0);
    EXPECT_EQ(params.settingsBuilder, nullptr);
    EXPECT_TRUE(params.configDirectory.empty());
    EXPECT_EQ(params.nodeId, NodeId(5));
    EXPECT_EQ(params.filespaceId, filespaceId);
    EXPECT_EQ(params.keyStackVersion, KeyStackVersion::V1);
    EXPECT_EQ(cryptoOwner.use_count(), 3) << "the test's and the actor's two";

    EXPECT_EQ(Call(manager, GetDefinitionByFullName, std::string("Cache.mode")).name, "mode")
        << "the builder reached the actor";
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Local settings will be read from file"))
        << "the folder reached the actor";

    system.reset();
    EXPECT_EQ(cryptoOwner.use_count(), 1) << "the actor released what it took";
}

// The three served interfaces reach their operations; any other answers the framework's
// "This operation is not implemented.".
TEST_F(ClientConfigManagerFactoryTest, ServesItsThreeInterfacesAndRefusesAnyOther)
{
    const ActorRef manager = CreateManager();

    EXPECT_NO_THROW(Call(manager, GetDefinitionByFullName, std::string("Cache.size")));
    EXPECT_NO_THROW(Call(manager, &StaleMetadataObserver::OnStaleMetadataDetected));
    EXPECT_NO_THROW(Call(manager, &StaleMetadataObserver::OnStaleMetadataInvalidated));
    EXPECT_NO_THROW(Call(manager, &ClientConfigManagerBase::ResetCryptoConfig));

    const auto unserved =
        CatchAs<NotImplementedException>([&] { Call(manager, &SynchronizerControl::Synchronize); });
    ASSERT_TRUE(unserved);
    EXPECT_EQ(unserved->message, "This operation is not implemented.");
    const auto alsoUnserved =
        CatchAs<NotImplementedException>([&] { Call(manager, &TupleKeyStore::Flush); });
    ASSERT_TRUE(alsoUnserved);
    EXPECT_EQ(alsoUnserved->message, "This operation is not implemented.");
}

} // namespace

} // namespace ClientConfigManagerFactoryTestLocal
