/*
 * Runs the hub's metadata garbage collector inside a node-0 key store actor on virtual time and
 * checks what it leaves in the store. Each iteration saves a marker, which ties a time to the sync
 * time reached by then; the newest marker at least as old as the retention period decides which
 * deletion records may go. Tests seed records, old markers and settings first, then start the
 * actor, advance the clock and read the raw rows back. The settings checks at the end use a plain
 * store with no actor instead.
 */
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace HubMetadataGCTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using ActorsTest::Call;
using V3::HubMetadataGC;
using V3::RecordKind;

// In milliseconds, the unit of the settings, the marker times and AdvanceTime().
constexpr std::int64_t Hour = 3'600'000;
// Marker keys hold wall clock times counted from here; the helpers add or subtract it so that
// tests can speak of 0, Hour or -2 * Hour.
constexpr std::uint64_t Epoch = VirtualWallClock::Epoch;

class HubMetadataGCTest : public VersionedLayoutTest
{
protected:
    // The wall clock is built on the actor system's virtual time, so one AdvanceTime() moves both
    // the timers and the times written into markers.
    HubMetadataGCTest() { context.wallClock = std::make_shared<VirtualWallClock>(system); }

    // The actor works on the rig's store and on context, so it has to stop before the members and
    // the base class are destroyed. A test that never called StartActor() has a null actor.
    ~HubMetadataGCTest() override
    {
        if (actor)
        {
            system.StopActor(actor, 10);
        }
    }

    // Passes a pointer to the fixture's context, so settings put there count only if they are set
    // before a store is made from these parameters.
    V3::VersionedKeyStoreParams Params()
    {
        V3::VersionedKeyStoreParams params;
        params.keyStore = rig.store;
        params.nodeId = 0;
        params.gcKind = 2;
        params.hubGcContext = &context;
        return params;
    }

    // Records, markers and context settings must be in place before this call, because the store
    // reads them while it starts.
    void StartActor()
    {
        // A stored sync time, even empty, has the authoritative store rebuild it from the
        // records seeded below it; a new store would start from nothing.
        const Tuple syncTimeKey = V3::KeySpaceMeta::MakeSyncTimeKey();
        if (!rig.store->Exists(syncTimeKey.GetMemRange()))
        {
            rig.store->Put(syncTimeKey.GetMemRange(),
                           V3::KeySpaceMeta::SerializeVersionVector(VersionVector{}).GetMemRange(),
                           std::nullopt);
        }
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore",
                                     [this] { return V3::KeyStoreActor::Create(Params()); });
        // The first iteration is due at once when it is due.
        system.AdvanceTime(0);
    }

    // Only fills the settings object. A collector sees the values when context.settings points
    // here at its creation, or when they are sent with UpdateGCSettings.
    void SetBoth(std::uint64_t retention, std::uint64_t interval)
    {
        settings.Set("metadataGC.retentionPeriod", retention);
        settings.Set("metadataGC.markerInterval", interval);
    }

    // The node-0 store's own transaction: a put of the key, then its delete, leaving a deletion
    // record at the second version.
    void PutThenDelete(const std::string& name)
    {
        // Two commits and not one batch, so each call uses up two versions of node 0: the first
        // call leaves a deletion at 0:2 of a key put at 0:1, the second one at 0:4 of a key put at
        // 0:3.
        for (bool put : {true, false})
        {
            auto batch = Call(system, actor, &TupleKeyStore::CreateWriteBatch);
            if (put)
            {
                batch->Put(MakeTuple(name), MakeTuple("value"s));
            }
            else
            {
                batch->Delete(MakeTuple(name));
            }
            Call(system, actor, &TupleKeyStore::Commit, batch);
        }
    }

    // A negative time is a marker from before the start. The cast wraps it, and adding Epoch wraps
    // it back, so -2 * Hour gives Epoch less 7,200,000.
    void SaveMarker(std::int64_t at, const VersionVector& syncTime)
    {
        const Tuple key = V3::KeySpaceMeta::MakeGarbageCollectionMarkerKey(
            Epoch + static_cast<std::uint64_t>(at));
        rig.store->Put(key.GetMemRange(),
                       V3::KeySpaceMeta::SerializeVersionVector(syncTime).GetMemRange(),
                       std::nullopt);
    }

    // The stored markers' times on the virtual clock, with their vectors.
    std::vector<std::pair<std::int64_t, std::string>> Markers()
    {
        std::vector<std::pair<std::int64_t, std::string>> markers;
        const Tuple begin = MakeTuple(std::uint8_t{0}, std::uint8_t{2}, TupleElement::Min());
        const Tuple end = MakeTuple(std::uint8_t{0}, std::uint8_t{2}, TupleElement::Max());
        // The two bounds share the marker prefix and differ in the last element, which is the
        // time, so the walk returns the markers from oldest to newest.
        for (auto iterator = rig.store->GetIterator(
                 KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
             iterator->IsValid(); iterator->MoveNext())
        {
            const std::uint64_t time = ConstTuple(iterator->GetKey()).Get(2).ScalarAsUint64();
            // For a marker before Epoch the unsigned difference wraps, and the cast turns it back
            // into a negative time.
            markers.emplace_back(static_cast<std::int64_t>(time - Epoch),
                                 VersionVector::Deserialize(iterator->GetValue()).ToString());
        }
        return markers;
    }

    std::vector<std::int64_t> MarkerTimes()
    {
        std::vector<std::int64_t> times;
        for (const auto& marker : Markers())
        {
            times.push_back(marker.first);
        }
        return times;
    }

    // The state row is written by a collection, so its absence shows that none has completed.
    bool HasGCState()
    {
        return rig.store->Exists(V3::KeySpaceMeta::MakeGarbageCollectorStateKey().GetMemRange());
    }

    TestActorSystem system;
    BasicSettings settings;
    V3::HubMetadataGCContext context;
    ActorRef actor;
};

TEST_F(HubMetadataGCTest, FirstStartSavesAMarkerAtOnceThenOneEveryInterval)
{
    rig.PutRecord(RecordKind::Deleted, MakeTuple("gone"s), V(1, 1), V(1, 1));
    StartActor();
    // The vector is 1:1 because the sync time was rebuilt from the one seeded deletion record.
    EXPECT_EQ(Markers(), (std::vector<std::pair<std::int64_t, std::string>>{{0, "{1:1}"}}));

    const std::int64_t interval = HubMetadataGC::DefaultMarkerIntervalMs;
    // Stopping one millisecond short and then stepping over it pins the exact time of the second
    // marker.
    system.AdvanceTime(interval - 1);
    EXPECT_EQ(MarkerTimes(), std::vector<std::int64_t>{0});
    system.AdvanceTime(1);
    EXPECT_EQ(MarkerTimes(), (std::vector<std::int64_t>{0, interval}));
    // No marker is older than the default retention of five days: nothing is collected.
    EXPECT_EQ(rig.Keys(RecordKind::Deleted).size(), 1u);
    EXPECT_FALSE(HasGCState());
}

TEST_F(HubMetadataGCTest, RestartTwoHoursAfterAMarkerWaitsFourHours)
{
    SaveMarker(-2 * Hour, VersionVector{});
    StartActor();
    // The wait counts from the stored marker and not from the restart: with the default interval
    // of six hours, a marker at -2 h makes the next one due at 4 h.
    system.AdvanceTime(4 * Hour - 1);
    EXPECT_EQ(MarkerTimes(), std::vector<std::int64_t>{-2 * Hour});
    system.AdvanceTime(1);
    EXPECT_EQ(MarkerTimes(), (std::vector<std::int64_t>{-2 * Hour, 4 * Hour}));
}

TEST_F(HubMetadataGCTest, CollectsOnlyTheDeletionRecordsTheNewestOldEnoughMarkerCovers)
{
    SetBoth(3 * Hour, Hour);
    // Has to come before StartActor(), which makes the store from this context.
    context.settings = &settings;
    rig.PutRecord(RecordKind::Deleted, MakeTuple("a"s), V(1, 1), V(1, 1));
    rig.PutRecord(RecordKind::Deleted, MakeTuple("b"s), V(1, 2), V(1, 2));
    rig.PutRecord(RecordKind::Live, MakeTuple("live"s), V(1, 1), V(1, 1), MakeTuple("v"s));
    StartActor();

    // Markers at 0 ({1:2}), 1 h ({0:2, 1:2}) and 2 h ({0:4, 1:2}).
    system.AdvanceTime(Hour / 2);
    PutThenDelete("x");
    system.AdvanceTime(Hour);
    PutThenDelete("y");
    // Opened at 1.5 h, so it covers the iterations at 2 h and 3 h. Only the latter has a marker
    // old enough to use, hence a single message about removed markers.
    LogCapture capture("", LogLevel::Debug);
    system.AdvanceTime(Hour + Hour / 2);
    // At 3 h the marker of 0 is the newest one three hours old: it covers node 1 up to 2 only.
    EXPECT_TRUE(capture.Contains(
        LogLevel::Info,
        "Metadata GC completed up to version vector: {1:2}. Collected deletion records: 4"));
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Deleted 1 metadata GC markers."), 1u);
    EXPECT_EQ(
        rig.Keys(RecordKind::Deleted),
        (std::vector<std::string>{
            V3::MakeRecordKey(RecordKind::Deleted, MakeTuple("x"s), V(0, 2), V(0, 1)).ToString(),
            V3::MakeRecordKey(RecordKind::Deleted, MakeTuple("y"s), V(0, 4), V(0, 3)).ToString()}));
    // The live record at 1:1 is covered by {1:2} as well, yet it stays: coverage matters for
    // deletion records only.
    EXPECT_EQ(rig.Keys(RecordKind::Live).size(), 1u);
    // The marker of 0 was removed once it had been used, and the iteration at 3 h added its own.
    EXPECT_EQ(MarkerTimes(), (std::vector<std::int64_t>{Hour, 2 * Hour, 3 * Hour}));
    // The state row keeps the vector of the marker that was used, not the store's current sync
    // time.
    EXPECT_EQ(V3::KeySpaceMeta::ReadVersionVector(*rig.store,
                                                  V3::KeySpaceMeta::MakeGarbageCollectorStateKey()),
              (VersionVector{V(1, 2)}));

    // At 4 h the marker of 1 h: x's deletion goes, y's (after it) stays.
    system.AdvanceTime(Hour);
    EXPECT_EQ(
        rig.Keys(RecordKind::Deleted),
        std::vector<std::string>{
            V3::MakeRecordKey(RecordKind::Deleted, MakeTuple("y"s), V(0, 4), V(0, 3)).ToString()});
    EXPECT_EQ(MarkerTimes(), (std::vector<std::int64_t>{2 * Hour, 3 * Hour, 4 * Hour}));
}

TEST_F(HubMetadataGCTest, NewSettingsReplaceThePendingIterationAndAnOldOneIsIgnored)
{
    rig.PutRecord(RecordKind::Deleted, MakeTuple("kept"s), V(1, 1), V(1, 1));
    // Ten days is past the default retention of five, and the vector covers the record at 1:1.
    SaveMarker(-10 * 24 * Hour, VersionVector{V(1, 5)});
    StartActor();
    // The restart is long after the old marker: one at once, which collects with the default
    // retention up to the ten-day-old marker and removes it.
    EXPECT_EQ(MarkerTimes(), std::vector<std::int64_t>{0});
    EXPECT_EQ(V3::KeySpaceMeta::ReadVersionVector(*rig.store,
                                                  V3::KeySpaceMeta::MakeGarbageCollectorStateKey()),
              (VersionVector{V(1, 5)}));
    EXPECT_TRUE(rig.Keys(RecordKind::Deleted).empty());
    // Put back after it was collected, so that a collection under the new settings would have
    // something to remove.
    rig.PutRecord(RecordKind::Deleted, MakeTuple("kept"s), V(1, 1), V(1, 1));

    // Retention 0: markers go on, nothing is collected. The iteration due at 6 h belongs to the
    // replaced generation and does nothing.
    SetBoth(0, 4 * Hour);
    LogCapture capture("", LogLevel::Info);
    // Sent at time 0, so the new interval of four hours puts the next markers at 4 h and 8 h.
    Call(system, actor, &V3::KeyStoreControl::UpdateGCSettings, static_cast<Settings*>(&settings));
    EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                 "Metadata GC settings have been successfully updated: "
                                 "retentionPeriod=0ms, markerInterval=14400000ms"));
    system.AdvanceTime(7 * Hour);
    // Had the replaced iteration still run, a marker at 6 h would stand in this list.
    EXPECT_EQ(MarkerTimes(), (std::vector<std::int64_t>{0, 4 * Hour}));
    system.AdvanceTime(Hour);
    EXPECT_EQ(MarkerTimes(), (std::vector<std::int64_t>{0, 4 * Hour, 8 * Hour}));
    EXPECT_EQ(rig.Keys(RecordKind::Deleted).size(), 1u);
}

TEST_F(HubMetadataGCTest, BadSettingsAreRefusedAndTheOldOnesStay)
{
    // An empty optional leaves the setting out altogether, which is a different case from setting
    // it to 0.
    struct Case
    {
        const char* name;
        std::optional<Poco::Dynamic::Var> retention;
        std::optional<Poco::Dynamic::Var> interval;
        const char* message;
    };
    // A retention of 0 turns collection off and is exempt from having to exceed the interval, but
    // the interval must be above 0 even then. The exact messages also fix which check speaks
    // first: 10 h with an interval of 0 passes the comparison and fails on the interval.
    const std::vector<Case> cases = {
        {"only the retention", 10 * Hour, std::nullopt,
         "Both retentionPeriod and markerInterval should be provided"},
        {"only the interval", std::nullopt, Hour,
         "Both retentionPeriod and markerInterval should be provided"},
        {"retention equal to the interval", Hour, Hour,
         "retentionPeriod should be greater than markerInterval"},
        {"an interval of 0", 10 * Hour, 0, "markerInterval should be greater than 0"},
        {"an interval of 0 with collection off", 0, 0, "markerInterval should be greater than 0"},
        {"no number", "soon"s, Hour,
         "metadataGC.retentionPeriod should be an unsigned number of milliseconds"},
        {"a negative number", 10 * Hour, -1,
         "metadataGC.markerInterval should be an unsigned number of milliseconds"},
    };
    // Outside an actor: a refusal comes before anything is scheduled.
    V3::VersionedKeyStore store(Params());
    auto* collector = dynamic_cast<HubMetadataGC*>(store.GetMetadataGC());
    // The calls below go through this pointer, so the test cannot go on if the store made another
    // kind of collector.
    ASSERT_NE(collector, nullptr);
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        // Made anew for each case, so that a setting from an earlier case cannot complete a pair
        // that should be incomplete.
        BasicSettings given;
        if (entry.retention)
        {
            given.Set("metadataGC.retentionPeriod", *entry.retention);
        }
        if (entry.interval)
        {
            given.Set("metadataGC.markerInterval", *entry.interval);
        }
        EXPECT_EQ(
            ThrownMessage<InvalidArgumentException>([&] { collector->UpdateSettings(&given); }),
            entry.message);
        // Both values are checked because a refusal must not apply half of a pair: with a
        // retention of 10 h and an interval of -1, the valid retention must not stick either.
        EXPECT_EQ(collector->GetRetentionPeriod(), HubMetadataGC::DefaultRetentionPeriodMs);
        EXPECT_EQ(collector->GetMarkerInterval(), HubMetadataGC::DefaultMarkerIntervalMs);
    }
    // Neither setting: nothing changes, nothing is scheduled (this runs on no actor).
    BasicSettings none;
    collector->UpdateSettings(&none);

    // The store's own settings are checked the same way when it is made.
    SetBoth(Hour, 0);
    context.settings = &settings;
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { V3::VersionedKeyStore{Params()}; }),
              "markerInterval should be greater than 0");

    // No collection yet.
    VersionVector gcTime{V(3, 3)};
    EXPECT_FALSE(collector->GetGCTime(&gcTime));
    EXPECT_EQ(gcTime, VersionVector{V(3, 3)});
    EXPECT_FALSE(collector->SkipDeletionRecord(MakeTuple(std::uint8_t{2})));
}

} // namespace HubMetadataGCTestLocal
