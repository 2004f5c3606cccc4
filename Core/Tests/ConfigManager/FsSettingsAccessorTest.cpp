#include "ConfigManager/FsSettingsAccessor.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/ConfigManager/StoredSettingsManager.h"
#include "ThrownError.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FsSettingsAccessorTestLocal {

namespace {

using ConfigTest::StoredSettingsManager;

class FsSettingsAccessorTest : public ::testing::Test
{
protected:
    FsSettingsAccessorTest()
        : managerRef(system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager",
                                          [this] {
                                              auto created =
                                                  std::make_unique<StoredSettingsManager>();
                                              manager = created.get();
                                              return created;
                                          }))
        , accessor(managerRef)
    {}

    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    StoredSettingsManager* manager = nullptr;
    ActorRef managerRef;
    FsSettingsAccessor accessor;
};

} // namespace

TEST_F(FsSettingsAccessorTest, ReadsOnlyStoredValues)
{
    manager->Store(Config::Setting("Section.name", std::string("value")));
    Config::Setting out;
    EXPECT_TRUE(accessor.TryGet("Section", "name", out));
    EXPECT_EQ(out.ValueToString(), "value");
    EXPECT_EQ(accessor.GetRequired("Section", "name").ValueToString(), "value");
    EXPECT_FALSE(accessor.TryGet("Section", "other", out));
    for (const auto scope : manager->scopes)
    {
        EXPECT_EQ(scope, ConfigManagerBase::GetSettingScope::Global);
    }

    const auto error =
        CatchAs<InvalidKeyException>([this] { accessor.GetRequired("Section", "other"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid key Section.other");
}

TEST_F(FsSettingsAccessorTest, FilespaceVersionDefaultsToThreeAndRefusesOverflow)
{
    EXPECT_EQ(accessor.GetFilespaceVersion(), FilespaceVersion::V3);
    manager->Store(Config::Setting("FilespaceInit.filespaceVersion", uint32_t{10}));
    EXPECT_EQ(accessor.GetFilespaceVersion(), FilespaceVersion(10));
    manager->Store(Config::Setting("FilespaceInit.filespaceVersion", uint32_t{65535}));
    EXPECT_EQ(accessor.GetFilespaceVersion(), FilespaceVersion(65535));
    manager->Store(Config::Setting("FilespaceInit.filespaceVersion", uint32_t{70000}));
    EXPECT_THROW(accessor.GetFilespaceVersion(), boost::numeric::positive_overflow);
}

TEST_F(FsSettingsAccessorTest, EncryptionModeDefaultsToEncrypted)
{
    EXPECT_EQ(accessor.GetEncryptionMode(), "encrypted");
    manager->Store(Config::Setting("FilespaceInit.encryptionMode", std::string("plain")));
    EXPECT_EQ(accessor.GetEncryptionMode(), "plain");
}

TEST_F(FsSettingsAccessorTest, BlockSizeIsKibibytesInSixtyFourBits)
{
    const std::vector<std::pair<uint32_t, uint64_t>> cases = {
        {4096, 4194304},
        {0, 0},
        {4194304, 4294967296ull},        // 4 GiB: wraps to 0 in 32 bits
        {4294967295u, 4398046510080ull}, // the largest stored value
    };
    for (const auto& [kibibytes, bytes] : cases)
    {
        manager->Store(Config::Setting("FilespaceConfig.blockSize", kibibytes));
        EXPECT_EQ(accessor.GetBlockSize(), bytes) << kibibytes;
    }
}

TEST_F(FsSettingsAccessorTest, ManagerErrorsReachTheCaller)
{
    EXPECT_TRUE(CatchAs<InvalidKeyException>([this] { accessor.GetBlockSize(); }));
    system.StopActor(managerRef, 30);
    Config::Setting out;
    EXPECT_THROW(accessor.TryGet("Section", "name", out), ActorStoppedException);
}

TEST_F(FsSettingsAccessorTest, CallsFromInsideAnActorAwaitTheManager)
{
    manager->Store(Config::Setting("FilespaceConfig.blockSize", uint32_t{64}));
    manager->Store(Config::Setting("FilespaceInit.encryptionMode", std::string("plain")));
    ActorRef client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                           [] { return std::make_unique<ScriptedActor>(); });
    std::promise<std::pair<uint64_t, std::string>> answers;
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                     answers.set_value({accessor.GetBlockSize(), accessor.GetEncryptionMode()});
                 }),
                 nullptr);
    const auto [blockSize, mode] = answers.get_future().get();
    EXPECT_EQ(blockSize, 65536u);
    EXPECT_EQ(mode, "plain");
}

TEST(FsSettingsAccessorConstructionTest, RefusesAMissingManager)
{
    EXPECT_TRUE(CatchAs<InvalidArgumentException>([] { FsSettingsAccessor accessor(nullptr); }));
}

} // namespace FsSettingsAccessorTestLocal
