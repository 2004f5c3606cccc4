#include "KeyStore/SnapshotManager/SnapshotSchedulerClient.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/RandomUuid.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/SnapshotManager/SyncSnapshotSchedulerClient.h"
#include "Support/SnapshotManager/SnapshotAdminWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotSchedulerClientTestLocal {

namespace {

using SnapshotAdminTest::MakeSchedule;
using SnapshotAdminTest::SnapshotAdminWorld;

std::vector<std::string> Labels(const std::vector<SnapshotSchedule>& schedules)
{
    std::vector<std::string> labels;
    for (const SnapshotSchedule& schedule : schedules)
    {
        labels.push_back(schedule.label);
    }
    return labels;
}

class SnapshotSchedulerClientTest : public testing::Test
{
protected:
    std::shared_ptr<TupleMemKeyStore> store = std::make_shared<TupleMemKeyStore>();
    SnapshotSchedulerClient client{store};
};

TEST_F(SnapshotSchedulerClientTest, ListsByLabelInByteOrderWithIntervalsInTheirLargestUnit)
{
    EXPECT_TRUE(client.List().empty());
    client.Create(MakeSchedule("b"));
    client.Create(MakeSchedule("A", "120m"));
    client.Create(MakeSchedule("ab", "18mo"));
    // "a" beside "A" as a client that predates the case rule may have left them: written as
    // stored records, since Create refuses it.
    std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Put(MakeScheduleKey(GenerateRandomUuid()), MakeScheduleValue(MakeSchedule("a", "14d")));
    store->Commit(std::move(batch));

    const std::vector<SnapshotSchedule> listed = client.List();
    EXPECT_EQ(Labels(listed), (std::vector<std::string>{"A", "a", "ab", "b"}));
    EXPECT_EQ(SnapshotScheduleInterval::ToString(listed[0].interval), "2h");
    EXPECT_EQ(SnapshotScheduleInterval::ToString(listed[1].interval), "2w");
    EXPECT_EQ(SnapshotScheduleInterval::ToString(listed[2].interval), "18mo");
    EXPECT_EQ(listed[3].start, 60U);
    EXPECT_EQ(listed[3].retention, 7U);
}

TEST_F(SnapshotSchedulerClientTest, ALabelInUseInAnyCaseIsRefusedAndWritesNothing)
{
    client.Create(MakeSchedule("Nightly"));
    client.Create(MakeSchedule("\xC3\x89t\xC3\xA9")); // "Été"
    for (const std::string label : {"Nightly", "nightly", "NIGHTLY", "\xC3\xA9t\xC3\xA9"})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { client.Create(MakeSchedule(label, "1w")); }),
                  "Schedule with that label already exists!")
            << label;
    }
    const std::vector<SnapshotSchedule> listed = client.List();
    ASSERT_EQ(Labels(listed), (std::vector<std::string>{"Nightly", "\xC3\x89t\xC3\xA9"}));
    EXPECT_EQ(SnapshotScheduleInterval::ToString(listed[0].interval), "1d");
}

TEST_F(SnapshotSchedulerClientTest, DeleteFindsTheLabelInAnyCaseAndRemovesOnlyThatRecord)
{
    client.Create(MakeSchedule("Nightly"));
    client.Create(MakeSchedule("weekly"));
    {
        LogCapture capture;
        client.Delete("NIGHTLY");
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Deleted snapshot schedule 'NIGHTLY'"));
    }
    EXPECT_EQ(Labels(client.List()), (std::vector<std::string>{"weekly"}));

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { client.Delete("nightly"); }),
              "Schedule with that label does not exist!");
    EXPECT_EQ(Labels(client.List()), (std::vector<std::string>{"weekly"}));
}

class SyncSnapshotSchedulerClientTest : public testing::Test
{
protected:
    SnapshotAdminWorld world;
    std::unique_ptr<SyncSnapshotSchedulerClient> client = world.MakeScheduleClient();
};

TEST_F(SyncSnapshotSchedulerClientTest, CreatesUnderAnExclusiveLockOnTheSchedulesRange)
{
    {
        LogCapture capture;
        client->Create(MakeSchedule("nightly"));
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Created snapshot schedule 'nightly'"));
    }
    EXPECT_EQ(Labels(world.store->Schedules()), (std::vector<std::string>{"nightly"}));

    const std::lock_guard lock(world.locking->mutex);
    ASSERT_EQ(world.locking->locks.size(), 1U);
    const KeyRangeLocking::LockParams& params = world.locking->locks[0];
    ASSERT_EQ(params.ranges.size(), 1U);
    const KeyRangeLocking::LockRangeParams& range = params.ranges[0];
    EXPECT_EQ(range.owner, (KeyRangeLocking::LockOwner{7, 0}));
    EXPECT_EQ(range.type, KeyRangeLocking::LockType::Exclusive);
    EXPECT_EQ(range.range.begin.ToString(), MakeSchedulesRange().begin.ToString());
    EXPECT_EQ(range.range.end.ToString(), MakeSchedulesRange().end.ToString());
    EXPECT_EQ(range.retentionTime, 60U);
    EXPECT_EQ(params.waitTime, 30);
    EXPECT_EQ(params.requestTimeout, 0);

    ASSERT_EQ(world.locking->unlocks.size(), 1U);
    ASSERT_EQ(world.locking->unlocks[0].size(), 1U);
    EXPECT_EQ(world.locking->unlocks[0][0].owner, (KeyRangeLocking::LockOwner{7, 0}));
    EXPECT_EQ(world.locking->unlocks[0][0].range.begin.ToString(),
              MakeSchedulesRange().begin.ToString());
    EXPECT_EQ(world.locking->unlocks[0][0].range.end.ToString(),
              MakeSchedulesRange().end.ToString());
    EXPECT_EQ(world.locking->priorities, (std::vector<MessagePriority>{5, 5}));
}

// Another node's creation under its own hold reaches this node's store only through the hub: the
// label check must come after a pull under the lock, and the new record must go out before the
// release, or two nodes creating one label at once both write it.
TEST_F(SyncSnapshotSchedulerClientTest, TheStoreIsSynchronizedUnderTheLockBeforeAndAfterTheWrite)
{
    struct Seen
    {
        std::size_t locks;
        std::size_t unlocks;
        int commits;
    };
    std::vector<Seen> syncs;
    bool otherNodeWrote = false;
    world.store->onSynchronize = [&](TupleMemKeyStore& store) {
        const std::lock_guard lock(world.locking->mutex);
        syncs.push_back(
            {world.locking->locks.size(), world.locking->unlocks.size(), world.store->commits});
        if (otherNodeWrote)
        {
            auto batch = store.CreateWriteBatch();
            batch->Put(MakeScheduleKey(GenerateRandomUuid()),
                       MakeScheduleValue(MakeSchedule("race")));
            store.Commit(batch);
            otherNodeWrote = false;
        }
    };

    client->Create(MakeSchedule("nightly"));
    ASSERT_EQ(syncs.size(), 2U);
    EXPECT_EQ((std::vector<std::size_t>{syncs[0].locks, syncs[0].unlocks, syncs[1].locks,
                                        syncs[1].unlocks}),
              (std::vector<std::size_t>{1, 0, 1, 0}));
    EXPECT_EQ(syncs[0].commits, 0);
    EXPECT_EQ(syncs[1].commits, 1);

    otherNodeWrote = true;
    EXPECT_EQ(
        ThrownMessage<InvalidArgumentException>([&] { client->Create(MakeSchedule("Race")); }),
        "Schedule with that label already exists!");
    EXPECT_EQ(Labels(world.store->Schedules()).size(), 2U);
    const std::lock_guard lock(world.locking->mutex);
    EXPECT_EQ(world.locking->unlocks.size(), 2U);
}

TEST_F(SyncSnapshotSchedulerClientTest, ListAndDeleteTakeNoLock)
{
    client->Create(MakeSchedule("nightly"));
    EXPECT_EQ(Labels(client->List()), (std::vector<std::string>{"nightly"}));
    client->Delete("Nightly");
    EXPECT_TRUE(client->List().empty());
    const std::lock_guard lock(world.locking->mutex);
    EXPECT_EQ(world.locking->locks.size(), 1U);
    EXPECT_EQ(world.locking->unlocks.size(), 1U);
}

TEST_F(SyncSnapshotSchedulerClientTest, ALockNeverGrantedWritesNothingAndReleasesNothing)
{
    world.locking->grant = false;
    EXPECT_EQ(ThrownMessage<LockingException>([&] { client->Create(MakeSchedule("nightly")); }),
              "Failed to lock the schedules range!");
    EXPECT_EQ(world.store->Commits(), 0);
    const std::lock_guard lock(world.locking->mutex);
    EXPECT_EQ(world.locking->locks.size(), 1U);
    EXPECT_TRUE(world.locking->unlocks.empty());
}

TEST_F(SyncSnapshotSchedulerClientTest, TheRangeIsReleasedAfterARefusedDuplicate)
{
    client->Create(MakeSchedule("nightly"));
    EXPECT_EQ(
        ThrownMessage<InvalidArgumentException>([&] { client->Create(MakeSchedule("NIGHTLY")); }),
        "Schedule with that label already exists!");
    EXPECT_EQ(world.store->Commits(), 1);
    const std::lock_guard lock(world.locking->mutex);
    EXPECT_EQ(world.locking->locks.size(), 2U);
    EXPECT_EQ(world.locking->unlocks.size(), 2U);
}

// A release that fails while the creation's own error is on its way must neither end the process
// nor hide that error; after a successful creation the release's failure is the caller's news.
TEST_F(SyncSnapshotSchedulerClientTest,
       AFailedReleaseIsLoggedAfterAFailedCreationAndThrownAfterASuccess)
{
    client->Create(MakeSchedule("nightly"));
    world.locking->unlockFailure = "hub gone";
    {
        LogCapture capture;
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { client->Create(MakeSchedule("Nightly")); }),
                  "Schedule with that label already exists!");
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "hub gone"));
    }
    EXPECT_EQ(ThrownMessage<TransportException>([&] { client->Create(MakeSchedule("weekly")); }),
              "hub gone");
    EXPECT_EQ(Labels(client->List()), (std::vector<std::string>{"nightly", "weekly"}));
}

} // namespace

} // namespace SnapshotSchedulerClientTestLocal
