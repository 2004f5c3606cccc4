/*
 * Checks that GetObjectStoreConcurrency reads the download and upload counts out of a
 * configuration manager actor, gives zero for a count the manager lacks and throws once the
 * manager has been stopped. LookUp puts the blocking call on a second thread while the test thread
 * keeps the actor system running, and the tests compare its answer. The pair holds the download
 * count first and the upload count second.
 */
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreConcurrencyLookup.h"

#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace ObjectStoreConcurrencyLookupTestLocal {

// The lookup blocks its thread on the manager: run it beside the test thread, which runs the
// actors until it has answered.
ObjectStoreConcurrency LookUp(TestActorSystem& system, const ActorRef& manager)
{
    auto answer =
        std::async(std::launch::async, [manager] { return GetObjectStoreConcurrency(manager); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs the actors before each look at the future, because the manager can answer only while
    // this thread runs them.
    while (system.RunUntilIdle(),
           answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("LookUp: no answer in time");
        }
    }
    return answer.get();
}

} // namespace ObjectStoreConcurrencyLookupTestLocal

TEST(ObjectStoreConcurrencyLookupTest, ReadsTheSchedulerCountsFromTheManager)
{
    namespace L = ObjectStoreConcurrencyLookupTestLocal;
    SchedulerTest::SchedulerRig rig;
    EXPECT_EQ(L::LookUp(rig.system, rig.configManager), (ObjectStoreConcurrency{64, 64}));

    rig.SetSetting("MaxUploadConns", "7");
    rig.SetSetting("MaxDownloadConns", "300");
    EXPECT_EQ(L::LookUp(rig.system, rig.configManager), (ObjectStoreConcurrency{300, 7}));
}

TEST(ObjectStoreConcurrencyLookupTest, ACountTheManagerLacksIsZero)
{
    namespace L = ObjectStoreConcurrencyLookupTestLocal;
    SchedulerTest::SchedulerRig rig;
    ConfigTest::LocalConfigManager* bare = nullptr;
    const ActorRef manager =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "BareConfigManager", [&] {
            auto created = std::make_unique<ConfigTest::LocalConfigManager>(rig.metaStore);
            // Keeps a raw pointer before ownership moves on, so that the test can add a setting to
            // the running actor later; it is good only as long as that actor lives.
            bare = created.get();
            return created;
        });
    rig.system.RunUntilIdle();
    EXPECT_EQ(L::LookUp(rig.system, manager), (ObjectStoreConcurrency{0, 0}));

    // Adds one of the two counts: the 12 is read while the lacking upload count still comes back
    // as 0.
    bare->local.insert_or_assign("ObjectScheduler.MaxDownloadConns",
                                 Config::Setting("ObjectScheduler.MaxDownloadConns", 12u));
    EXPECT_EQ(L::LookUp(rig.system, manager), (ObjectStoreConcurrency{12, 0}));
}

TEST(ObjectStoreConcurrencyLookupTest, AStoppedManagerFailsTheLookup)
{
    namespace L = ObjectStoreConcurrencyLookupTestLocal;
    SchedulerTest::SchedulerRig rig;
    rig.system.StopActor(rig.configManager, 10);
    EXPECT_ANY_THROW(L::LookUp(rig.system, rig.configManager));
}
