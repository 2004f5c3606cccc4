/*
 * Checks the versioned key store behind its actor: start, flush cycle, backup, passing on of
 * errors, and behaviour outside its service. The store writes through a probe wrapped around the
 * rig's store, so a test counts flushes and hooks backups at the probe but reads persisted keys
 * straight from the rig. Most tests start the actor on a TestActorSystem and drive it by Call,
 * RunUntilIdle and AdvanceTime. One test needs real threads and builds its own ActorSystem, and
 * another calls an unstarted actor object directly.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/FaultyConsistentStore.h"
#include "Support/V3/VersionedStoreRig.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace KeyStoreActorTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using ActorsTest::Call;
using ActorsTest::SendCall;
using V3::KeyStoreActor;
using V3::RecordKind;

class KeyStoreActorTest : public VersionedLayoutTest
{
protected:
    KeyStoreActorTest()
        : probe(std::make_shared<FaultyConsistentStore>(rig.store))
    {}

    ~KeyStoreActorTest() override
    {
        // Null when a test never started the fixture's actor, or stopped it itself and reset the
        // reference, so no actor is stopped twice.
        if (actor)
        {
            system.StopActor(actor, 10);
        }
    }

    V3::VersionedKeyStoreParams Params() const
    {
        // Node id 7 is the first part of each version this store assigns: the first commit gets
        // Version(7, 1), the second Version(7, 2).
        V3::VersionedKeyStoreParams params;
        params.keyStore = probe;
        params.nodeId = 7;
        return params;
    }

    void StartActor()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore",
                                     [this] { return KeyStoreActor::Create(Params()); });
        // Lets the startup work finish before the test sends its first call.
        system.RunUntilIdle();
    }

    void Commit(const std::string& name)
    {
        // Only creating and committing the batch go through the actor; the Put fills the batch
        // directly in the test.
        auto batch = Call(system, actor, &TupleKeyStore::CreateWriteBatch);
        batch->Put(MakeTuple(name), MakeTuple("value"s));
        Call(system, actor, &TupleKeyStore::Commit, batch);
        // The caller's batch is its own: the call held another reference.
        EXPECT_EQ(batch->GetSize(), 1u);
    }

    VersionVector StoredSyncTime()
    {
        // Reads the rig's store, not the actor, so it shows what a flush has persisted rather than
        // the sync time held in memory.
        return V3::KeySpaceMeta::ReadVersionVector(*rig.store, V3::KeySpaceMeta::MakeSyncTimeKey());
    }

    std::shared_ptr<FaultyConsistentStore> probe;
    std::vector<std::string> backups;
    TestActorSystem system;
    ActorRef actor;
};

TEST_F(KeyStoreActorTest, StartsTheStoreAndItsFlushCycleAndStopsItWithAFinalFlush)
{
    // Must exist before the actor starts, or the startup message is missed. The text is matched
    // with its placeholder unfilled.
    LogCapture capture("VersionedKeyStore");
    StartActor();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Starting up with sync time: {}"));

    Commit("a");
    EXPECT_EQ(Call(system, actor, &V3::KeyStoreControl::GetKeyVersion, ConstTuple(MakeTuple("a"s))),
              Version(7, 1));
    // The version stands twice in the key, as current and as creating version, because this commit
    // created the key.
    EXPECT_EQ(rig.Keys(RecordKind::Live),
              std::vector<std::string>{
                  V3::MakeRecordKey(RecordKind::Live, MakeTuple("a"s), Version(7, 1), Version(7, 1))
                      .ToString()});

    // Every 5 seconds the store flushes through a call to its actor.
    system.AdvanceTime(V3::VersionedKeyStore::FlushIntervalMs);
    EXPECT_EQ(Call(system, actor, &V3::KeyStoreControl::GetVersionedStats).flushes, 1u);
    EXPECT_EQ(StoredSyncTime(), VersionVector{Version(7, 1)});
    system.AdvanceTime(V3::VersionedKeyStore::FlushIntervalMs);
    // Nothing was committed since the first flush, yet the count rises: the cycle reschedules
    // itself and flushes regardless of new commits.
    EXPECT_EQ(Call(system, actor, &V3::KeyStoreControl::GetVersionedStats).flushes, 2u);

    Commit("b");
    // Time does not advance after this commit, so only the flush made by the stop can persist
    // Version(7, 2). It is the third at the probe, after the two of the cycle.
    system.StopActor(actor, 10);
    actor.reset();
    EXPECT_EQ(StoredSyncTime(), VersionVector{Version(7, 2)});
    EXPECT_EQ(probe->flushCount, 3u);
    // The cycle's last delayed call finds no actor.
    system.AdvanceTime(V3::VersionedKeyStore::FlushIntervalMs);
}

TEST_F(KeyStoreActorTest, BackupsRunOnTheWorkerPoolWhileTheActorServes)
{
    StartActor();
    // Declared before the hook, which reads it by reference when the backup runs. The valid() test
    // there comes first because waiting on an empty future is undefined; the wait of zero seconds
    // only polls.
    std::future<VersionVector> syncTime;
    bool answeredDuringBackup = false;
    probe->backupHook = [&](const boost::filesystem::path& destination) {
        backups.push_back(destination.string());
        answeredDuringBackup = syncTime.valid() && syncTime.wait_for(std::chrono::seconds(0)) ==
                                                       std::future_status::ready;
    };
    // Both calls are queued before the system runs, the backup first. The sync time can be ready
    // inside the hook only if the actor did not block on the backup.
    auto backup = SendCall(0, actor, &MetaStoreBackup::Backup, boost::filesystem::path("/backup"));
    syncTime = SendCall(0, actor, &V3::KeyStoreUpdater::GetSyncTime);
    system.RunUntilIdle();
    backup.get();
    EXPECT_TRUE(answeredDuringBackup);
    EXPECT_EQ(backups, std::vector<std::string>{"/backup"});

    // A failing backup reaches its caller; the actor goes on serving.
    probe->backupHook = [](const boost::filesystem::path&) {
        throw std::runtime_error("cannot write there");
    };
    auto failed = SendCall(0, actor, &MetaStoreBackup::Backup, boost::filesystem::path("/ro"));
    system.RunUntilIdle();
    EXPECT_THROW(failed.get(), std::runtime_error);
    Commit("after");
}

TEST_F(KeyStoreActorTest, AStopDuringABackupLeavesTheUnderlyingStoreToTheWorker)
{
    // Threads of their own: the backup waits on a worker while the actor stops.
    ActorSystem threaded{std::make_unique<ClientDispatcher>(2)};
    // Kept in a local instead of the fixture's member, so the fixture's destructor does not try to
    // stop it on the other system.
    const ActorRef host =
        threaded.CreateActorOf(threaded.GetDefaultDispatcher(), "GlobalKeystore",
                               [this] { return KeyStoreActor::Create(Params()); });
    std::promise<void> entered;
    std::promise<void> release;
    std::promise<bool> aliveAfterStop;
    std::shared_future<void> released = release.get_future().share();
    // Observes the probe's lifetime without adding a holder.
    const std::weak_ptr<FaultyConsistentStore> watched = probe;
    probe->backupHook = [&, released](const boost::filesystem::path&) {
        entered.set_value();
        // The wait is bounded so that a failed assertion in the test cannot leave the worker
        // blocked forever.
        released.wait_for(std::chrono::seconds(10));
        aliveAfterStop.set_value(!watched.expired());
    };
    auto backup = ExternalQuery<>::SendCall(0, host, &MetaStoreBackup::Backup,
                                            boost::filesystem::path("/backup"));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The versioned store is the only other holder once the test lets go of its share.
    probe.reset();
    // The backup is still inside the hook here, so the store must outlive its stopped actor.
    threaded.StopActor(host, 10);
    EXPECT_FALSE(watched.expired());
    release.set_value();
    auto alive = aliveAfterStop.get_future();
    ASSERT_EQ(alive.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(alive.get());
    // Only waits and does not call get(): the outcome of a call whose actor stopped meanwhile is
    // not part of this test.
    backup.wait_for(std::chrono::seconds(10));
    threaded.Stop(10);
    // With the worker done and the system stopped, the last holder must be gone; a store still
    // alive here would be a leak.
    EXPECT_TRUE(watched.expired());
}

TEST_F(KeyStoreActorTest, RegistrationsAndErrorsPassThroughTheActor)
{
    StartActor();
    const auto any = [](const ConstTuple&) { return true; };
    const std::uint32_t id = Call(system, actor, &MetaStoreObservable::RegisterObserver,
                                  std::function<bool(const ConstTuple&)>(any), actor,
                                  MetaStoreObservable::Scope::AllKeys);
    EXPECT_EQ(id, 1u);
    Call(system, actor, &MetaStoreObservable::DeregisterObserver, id);
    // The id was released just above, so a second release must fail, and the store's exception
    // must arrive with its type and text intact.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { Call(system, actor, &MetaStoreObservable::DeregisterObserver, id); }),
              "Invalid registration id");
}

TEST_F(KeyStoreActorTest, OutsideServiceOnlyTheStoresOwnCyclesAreQuietlyDropped)
{
    // Not started (as after its stop): the delayed calls of the store's own cycles do nothing,
    // every other call is refused.
    probe->backupHook = [&](const boost::filesystem::path& destination) {
        backups.push_back(destination.string());
    };
    const std::unique_ptr<KeyStoreActor> idle = KeyStoreActor::Create(Params());
    // These two calls must return without throwing; an exception here would fail the test before
    // the refused calls are tried.
    idle->FlushAndReschedule();
    idle->PerformGCIteration(1);
    const std::vector<std::function<void()>> refused = {
        [&] { idle->CreateWriteBatch(); },
        [&] { idle->GetSyncTime(); },
        [&] { idle->Flush(); },
        [&] { idle->ScheduleGCIteration(1, 1); },
        [&] { idle->LoadNodeVersionVector(); },
        [&] { idle->Backup("/backup"); },
    };
    for (const auto& call : refused)
    {
        EXPECT_THROW(call(), ActorStoppedException);
    }
    // The dropped and refused calls must also leave no trace: no sync time written, no flush and
    // no backup at the probe.
    EXPECT_FALSE(rig.store->Exists(V3::KeySpaceMeta::MakeSyncTimeKey().GetMemRange()));
    EXPECT_EQ(probe->flushCount, 0u);
    EXPECT_TRUE(backups.empty());
}

} // namespace KeyStoreActorTestLocal
