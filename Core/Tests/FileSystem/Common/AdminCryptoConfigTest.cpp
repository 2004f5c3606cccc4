#include "FileSystem/Common/AdminCryptoConfig.h"

#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/IdServiceActorTestSupport.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace AdminCryptoConfigTestLocal {

using namespace IdServiceTest;

// A logged-in identity service whose group keys the test sets by refreshing, and an actor from
// which the lookup awaits the service.
struct AdminWorld
{
    AdminWorld()
    {
        world.ScriptLogin("fs-token", IdWorld::Principal({}));
        world.Login();
        caller = world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "Caller",
                                            [] { return std::make_unique<ScriptedActor>(); });
        world.system.RunUntilIdle();
    }

    // Groups whose chain opens key `index` for the user.
    void Refresh(std::vector<std::pair<boost::uuids::uuid, int>> groups)
    {
        std::vector<Auth::GroupCrypto> cryptos;
        for (const auto& [id, index] : groups)
        {
            cryptos.push_back(Auth::GroupCrypto{id, {ChainLink(*Key(0).helper, Key(index).der)}});
        }
        world.script->fetchCurrentPrincipal.Then(IdWorld::Principal(cryptos));
        world.system.AdvanceTime(20000);
    }

    std::unique_ptr<AdminCryptoConfig> Lookup()
    {
        auto done = ActorsTest::SendScript(
            caller, [this] { return GetAdminCryptoConfig(world.idService); });
        world.system.RunUntilIdle();
        return done.get();
    }

    IdWorld world;
    ActorRef caller;
};

const boost::uuids::uuid otherGroup = Uuid("a0000000-0000-0000-0000-00000000000a");

} // namespace AdminCryptoConfigTestLocal

using namespace AdminCryptoConfigTestLocal;

TEST(AdminCryptoConfigTest, OnlyTheAdminGroupsKeyIsHandedOn)
{
    AdminWorld admin;
    // The user's own key and another group's are there, the administrators' is not.
    admin.Refresh({{otherGroup, 1}});
    ASSERT_EQ(2u, admin.world.Call(&Auth::IdService::GetPrincipalCryptos).size());
    EXPECT_EQ(nullptr, admin.Lookup());

    admin.Refresh({{otherGroup, 1}, {Auth::AdminGroupPrincipalId, 2}});
    const std::unique_ptr<AdminCryptoConfig> config = admin.Lookup();
    ASSERT_NE(nullptr, config);
    const Tuple plain = MakeTuple(std::string("encrypted for the administrators"));
    const Tuple blocks = RSACryptoBase::EncryptToTuple(*Key(2).helper, plain);
    EXPECT_EQ(config->Decrypt(blocks).ToString(), plain.ToString());
    // A value for another group's key does not open with it.
    EXPECT_ANY_THROW(config->Decrypt(RSACryptoBase::EncryptToTuple(*Key(1).helper, plain)));

    // The result is the caller's own: losing the group later does not take it away.
    admin.Refresh({{otherGroup, 1}});
    EXPECT_EQ(nullptr, admin.Lookup());
    EXPECT_EQ(config->Decrypt(blocks).ToString(), plain.ToString());
}
