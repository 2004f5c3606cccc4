/*
 * Drives a SnapshotKeyStore as an actor and checks live and snapshot reads, refused writes,
 * updates from another node, counters, start and stop, and configuration. The fixture puts a real
 * versioned store and a SnapshotManagerClient inside the actor, with a fake listing service as a
 * second actor. Tests act on it through Call, and write or inspect raw records through the rig,
 * which works on the same underlying store. The actor must be created, by Start or by the test
 * itself, before the first call, and whatever the start step reads must be set up before that.
 * Objects moved into an actor leave shared pointers behind for the test to look at.
 */
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStore.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManagerClient.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "MetaStore/Common/SnapshotException.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/RefusingConfigManager.h"
#include "Support/SnapshotKeyStore/ListedSnapshotManager.h"
#include "Support/V3/FaultyConsistentStore.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace SnapshotKeyStoreTestLocal {
using namespace std::string_literals;
using ActorsTest::Call;
using ActorsTest::RunInActor;
using V3::RecordKind;
using V3::SnapshotKeyStore;
using V3Test::V;

// Local commits are stamped with node 7 and records applied as the hub's with node 3, so a version
// tells where a record came from.
constexpr std::uint32_t OwnNode = 7;
constexpr std::uint32_t HubNode = 3;

Tuple Key(const std::string& name)
{
    return MakeTuple(name);
}

// Keys whose text begins with "f" are the snapshotted data.
bool IsSnapshotted(const ConstTuple& userKey)
{
    return userKey.Get(0).TextAsString().starts_with("f");
}

// Creation time and schedule id keep their defaults; the name is derived from the id, so 4 gives
// "snapshot 4".
SnapshotInfo Info(std::uint32_t id, SnapshotState state, const VersionVector& version)
{
    SnapshotInfo info;
    info.id = id;
    info.state = state;
    info.name = "snapshot " + std::to_string(id);
    info.version = version;
    return info;
}

// The hub's snapshot service: lists `listed` and counts the listings.
class ListingService : public CallableActor<SnapshotManagerBase>
{
public:
    explicit ListingService(SnapshotList listed)
        : listed(std::move(listed))
    {}
    SnapshotList CreateSnapshot(const std::string&) override { return listed; }
    SnapshotList CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&) override
    {
        // No test here schedules a snapshot, so a call that got this far would surface as an
        // exception instead of a made-up result.
        throw NotImplementedException();
    }
    SnapshotList DeleteSnapshot(std::uint32_t) override { return listed; }
    SnapshotList ListSnapshots() override
    {
        // Counted before the failure check, so a listing that throws is counted too; the
        // failed-start test relies on that.
        ++*listings;
        if (*failListing)
        {
            throw SnapshotException("hub unreachable");
        }
        return listed;
    }
    SnapshotStats GetSnapshotStats() const override { throw NotImplementedException(); }

    SnapshotList listed;
    // Both are shared pointers because the service is moved into its actor: the fixture keeps
    // copies and can read the count and switch the failure on from outside.
    std::shared_ptr<int> listings = std::make_shared<int>(0);
    std::shared_ptr<bool> failListing = std::make_shared<bool>(false);
};

// "<id>:<state>:<synced>" per entry it hears of.
class JournalHandler final : public EventHandlerBase<SnapshotObservable::SnapshotEntry>
{
public:
    // The journal is shared with the test, which reads it while the handler itself is held by the
    // store.
    explicit JournalHandler(std::shared_ptr<std::vector<std::string>> journal)
        : journal(std::move(journal))
    {}
    void Handle(SnapshotObservable::SnapshotEntry entry) override
    {
        journal->push_back(std::to_string(entry.id) + ":" +
                           std::to_string(static_cast<int>(entry.state)) + ":" +
                           (entry.synced ? "synced" : "pending"));
    }
    // Handlers are equal only if they are the same object, so two handlers writing to one journal
    // still count as different.
    bool IsEqual(const EventHandlerBase& other) const override { return this == &other; }

private:
    std::shared_ptr<std::vector<std::string>> journal;
};

// "name=value" of every entry of a tuple iterator whose keys and values hold one text.
std::vector<std::string> Entries(TupleIterator& iterator)
{
    // Runs the iterator to its end, so anything else wanted from the current entry has to be read
    // before this call.
    std::vector<std::string> entries;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        entries.push_back(iterator.GetKey().Get(0).TextAsString() + "=" +
                          iterator.GetValue().Get(0).TextAsString());
    }
    return entries;
}

// A snapshot key store of node 7 over the rig's store (seen through a counting probe), with the
// real snapshot manager client over a listing service of snapshots 1 {7:2} and 2 {7:4}.
class SnapshotKeyStoreTest : public V3Test::VersionedLayoutTest
{
protected:
    // The probe wraps the rig's store rather than replacing it, so records written through the rig
    // are seen by the actor and the actor's flushes can be counted.
    SnapshotKeyStoreTest()
        : probe(std::make_shared<V3Test::FaultyConsistentStore>(rig.store))
    {
        auto service = std::make_unique<ListingService>(
            SnapshotList{Info(1, SnapshotState::Valid, VersionVector{V(OwnNode, 2)}),
                         Info(2, SnapshotState::Valid, VersionVector{V(OwnNode, 4)})});
        // These copies must be taken before the factory below moves the service away, after which
        // `service` is null.
        listings = service->listings;
        failListing = service->failListing;
        snapshotService = system.CreateActorOf(
            system.GetDefaultDispatcher(), "SnapshotProxy",
            [&service]() -> std::unique_ptr<Actor> { return std::move(service); });
        // The factory refers to the local `service`, so it must not be left to run after this
        // constructor has returned.
        system.RunUntilIdle();
    }

    // The key store goes first because its manager client still refers to the snapshot service.
    // The reference is empty in a test that never created the actor, hence the check.
    ~SnapshotKeyStoreTest() override
    {
        if (actor)
        {
            system.StopActor(actor, 10);
        }
        system.StopActor(snapshotService, 10);
    }

    // Builds the whole stack inside the actor's factory. Nothing here reports a failed start: the
    // failed-start test sees it only through the calls that follow.
    void Start(bool withCounters = false)
    {
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "GlobalKeystore", [this, withCounters] {
                V3::VersionedKeyStoreParams params;
                params.keyStore = probe;
                params.nodeId = OwnNode;
                auto store = std::make_unique<V3::VersionedKeyStore>(std::move(params));
                // The client gets a plain pointer to the store. Moving the unique_ptr below hands
                // over ownership but leaves the object where it is, so the pointer stays valid; it
                // must be taken before that move.
                auto client = std::make_unique<V3::SnapshotManagerClient>(
                    snapshotService, store.get(), IsSnapshotted, 5000);
                // Without counters the store gets a null table, the case CountersNeedATable
                // checks. With them the table starts from an empty map, so its values can only
                // come from the store.
                auto counters = withCounters
                                    ? std::make_unique<V3::AtomicCounterTable>(
                                          probe, std::unordered_map<std::string, std::int64_t>{})
                                    : nullptr;
                return std::make_unique<SnapshotKeyStore>(std::move(store), std::move(client),
                                                          std::move(counters), IsSnapshotted);
            });
        // Lets the start step finish, including the listing of snapshots, so that tests can check
        // its effects at once.
        system.RunUntilIdle();
    }

    // Makes one commit per call, and so uses up one version counter of node 7: the first Put of a
    // test gets 7:1, the second 7:2. The snapshot versions {7:2} and {7:4} are chosen against this
    // count.
    void Put(const std::string& key, const std::string& value)
    {
        auto batch = Call(system, actor, &TupleKeyStore::CreateWriteBatch);
        batch->Put(Key(key), MakeTuple(value));
        Call(system, actor, &TupleKeyStore::Commit, batch);
    }

    // Reads the keys between "a" and "z", which takes in all the user keys of these tests. An id
    // that is not listed makes the call throw, so there is no iterator to check for null.
    std::unique_ptr<TupleIterator> Read(std::uint32_t snapshot,
                                        std::uint64_t maxKeys = KeyRangeQuery::Unlimited,
                                        std::uint64_t maxSize = KeyRangeQuery::Unlimited)
    {
        KeyRangeQuery query(TupleRange(Key("a"), Key("z")), maxKeys);
        query.snapshotId = snapshot;
        query.maxSize = maxSize;
        return Call(system, actor, &TupleKeyStore::GetIterator, query);
    }

    // Keeps `value` for the user key in the snapshot, as the hub's records do.
    void Keep(std::uint32_t snapshot, const std::string& key, const Version& version,
              std::uint8_t kind, const std::string& value = "")
    {
        // Written straight to the rig's store, past the actor and its write checks. The version is
        // entered twice in the key, and only kind 1 carries a value; any other kind is stored with
        // an empty tuple.
        rig.PutRecord(MakeTuple(std::uint8_t{3}, snapshot, Key(key), version, version, kind),
                      kind == 1 ? MakeTuple(value) : Tuple());
    }

    // One transaction of the hub's node, applied as the synchroniser applies a pull.
    void ApplyFromHub(std::vector<V3::RawRecord> records, std::uint64_t counter)
    {
        // The iterator lives in this stack frame and is passed on as a plain pointer, so the
        // update has to be over before the function returns.
        V3::RawRecordListIterator updates(std::move(records));
        Call(system, actor, &V3::KeyStoreUpdater::ApplyUpdates,
             static_cast<TupleIterator*>(&updates), VersionVector{V(HubNode, counter)},
             VersionVector());
    }

    // Only the first version follows the counter; the last one stays at 3:1. Successive records of
    // one snapshot thus carry 3:1, then 3:2, as later states of the same key.
    V3::RawRecord InfoRecord(const SnapshotInfo& info, std::uint64_t counter)
    {
        const Tuple key = MakeTuple(std::uint8_t{5}, std::uint8_t{1}, info.id);
        return {V3::MakeRecordKey(RecordKind::Live, key, V(HubNode, counter), V(HubNode, 1)),
                V3::SnapshotKvHelper().MakeSnapshotInfoValue(info)};
    }

    std::shared_ptr<V3Test::FaultyConsistentStore> probe;
    // Members are destroyed in reverse order: the actor references below go before the system, and
    // the system goes before the probe its actors work on.
    TestActorSystem system;
    ActorRef snapshotService;
    // Empty until Start, or a test that builds its own store, assigns it.
    ActorRef actor;
    std::shared_ptr<int> listings;
    std::shared_ptr<bool> failListing;
};

TEST_F(SnapshotKeyStoreTest, LiveIdReadsTheStoreAndSnapshotIdsReadTheirView)
{
    Start();
    // Three commits, so b is stored at 7:1, f at 7:2 and g at 7:3.
    Put("b", "b1");
    Put("f", "f2");
    Put("g", "g3");
    Keep(1, "f", V(OwnNode, 2), 1, "f-kept");

    // The live id: what the owned store returns.
    EXPECT_EQ(Entries(*Read(KeyRangeQuery::LiveSnapshot)),
              (std::vector<std::string>{"b=b1", "f=f2", "g=g3"}));
    // Snapshot 1 is at {7:2}, which leaves out g at 7:3. The live f at 7:2 would be covered, but
    // the value kept for the snapshot wins over it.
    EXPECT_EQ(Entries(*Read(1)), (std::vector<std::string>{"b=b1", "f=f-kept"}));
    // Snapshot 2 is at {7:4} and covers all three. Nothing is kept for it, so f comes from the
    // live record and not from what snapshot 1 keeps.
    EXPECT_EQ(Entries(*Read(2)), (std::vector<std::string>{"b=b1", "f=f2", "g=g3"}));
    EXPECT_EQ(ThrownMessage<SnapshotDoesNotExistException>([&] { Read(3); }),
              "Snapshot does not exist");
}

TEST_F(SnapshotKeyStoreTest, SnapshotReadsComeInOneBatchWithinTheLimits)
{
    Start();
    Put("b", "b1");
    Put("c", "c2");
    Put("d", "d3");
    // A batch ends at whichever limit is reached first, and hasMore tells whether entries of the
    // range were left out. A limit of 0 keys gives an empty batch that still reports more.
    struct LimitCase
    {
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        std::vector<std::string> entries;
        bool hasMore;
    };
    // Names and values all have the same length, so one entry's size holds for each of them. A
    // limit of exactly 3 * entrySize must still take the third entry, which shows that the size
    // bound is inclusive.
    const std::uint64_t entrySize = Key("b").GetSize() + MakeTuple("b1"s).GetSize();
    const std::vector<LimitCase> cases = {
        {2, KeyRangeQuery::Unlimited, {"b=b1", "c=c2"}, true},
        {3, KeyRangeQuery::Unlimited, {"b=b1", "c=c2", "d=d3"}, false},
        {0, KeyRangeQuery::Unlimited, {}, true},
        {KeyRangeQuery::Unlimited, 2 * entrySize, {"b=b1", "c=c2"}, true},
        {KeyRangeQuery::Unlimited, 3 * entrySize, {"b=b1", "c=c2", "d=d3"}, false},
    };
    for (const LimitCase& limits : cases)
    {
        // Snapshot 2 at {7:4} covers the commits 7:1 to 7:3, so only the limits can cut the result
        // short.
        const auto batch = Read(2, limits.maxKeys, limits.maxSize);
        EXPECT_EQ(batch->HasMore(), limits.hasMore) << limits.maxKeys << " " << limits.maxSize;
        EXPECT_EQ(Entries(*batch), limits.entries) << limits.maxKeys << " " << limits.maxSize;
    }
}

TEST_F(SnapshotKeyStoreTest, LocalOverwritesOfSnapshottedKeysAreRefused)
{
    Start();
    Put("f", "first");
    Put("g", "first");
    // A new snapshotted key and an overwrite of another key are allowed.
    Put("f2", "new");
    // The same step that is refused for f below; g passes because its name does not begin with
    // "f".
    Put("g", "second");
    // Taken just before the refused write, so that the comparison after it shows that no live
    // record was added or replaced.
    const std::vector<std::string> before = rig.Keys(RecordKind::Live);
    EXPECT_EQ(ThrownMessage<SnapshotException>([&] { Put("f", "second"); }),
              "Snapshots are read-only.");
    EXPECT_EQ(rig.Keys(RecordKind::Live), before);
    // The actor keeps serving.
    EXPECT_EQ(Entries(*Read(KeyRangeQuery::LiveSnapshot)),
              (std::vector<std::string>{"f=first", "f2=new", "g=second"}));
}

TEST_F(SnapshotKeyStoreTest, RemoteSnapshotRecordsReachTheManager)
{
    Start();
    auto journal = std::make_shared<std::vector<std::string>>();
    // The handler is registered after the start, so it can hear of the updates applied below.
    Call(system, actor, &SnapshotObservable::RegisterSnapshotHandler,
         std::shared_ptr<SnapshotObservable::SnapshotHandler>(
             std::make_shared<JournalHandler>(journal)));
    // Drops whatever was heard during the registration, because the first check compares the whole
    // journal and expects snapshot 4 alone.
    journal->clear();

    // A put of snapshot 4, valid, not covered by the sync time.
    const SnapshotInfo four = Info(4, SnapshotState::Valid, VersionVector{V(HubNode, 50)});
    // The update brings the hub's time to 3:1 while the snapshot needs 3:50, which is why the
    // entry is reported as pending.
    ApplyFromHub({InfoRecord(four, 1)}, 1);
    EXPECT_EQ(*journal, std::vector<std::string>{"4:1:pending"});
    Keep(4, "f", V(HubNode, 1), 1, "kept");
    // There is no live f in this test, so the value can only come from the kept record.
    EXPECT_EQ(Entries(*Read(4)), std::vector<std::string>{"f=kept"});

    // The same record in state 2 (deleting): still listed for reads, no longer followed.
    ApplyFromHub({InfoRecord(Info(4, SnapshotState::Deleting, four.version), 2)}, 2);
    EXPECT_EQ(journal->back(), "4:2:pending");
    EXPECT_EQ(Entries(*Read(4)), std::vector<std::string>{"f=kept"});

    // Its deletion takes the record out of the list and its kept records out of the store.
    const Tuple infoKey = MakeTuple(std::uint8_t{5}, std::uint8_t{1}, std::uint32_t{4});
    ApplyFromHub(
        {{V3::MakeRecordKey(RecordKind::Deleted, infoKey, V(HubNode, 3), V(HubNode, 1)), Tuple()}},
        3);
    // The deleted record has an empty value, yet the handler is told state 3, so the state does
    // not come from a stored value here.
    EXPECT_EQ(journal->back(), "4:3:pending");
    EXPECT_EQ(ThrownMessage<SnapshotDoesNotExistException>([&] { Read(4); }),
              "Snapshot does not exist");
    // The record written by Keep went past the actor, so its absence shows that the deletion
    // cleaned the store itself and not just the list.
    EXPECT_TRUE(rig.Keys(RecordKind::Snapshot).empty());
}

TEST_F(SnapshotKeyStoreTest, ClearLocalRangeIsRefusedOnlyWhenABoundIsSnapshotted)
{
    Start();
    struct BoundsCase
    {
        std::string begin;
        std::string end;
        bool refused;
    };
    // Only the two bounds decide: a..f1 is refused for its end, f1..g for its begin, and a..g
    // passes since neither "a" nor "g" begins with "f".
    const std::vector<BoundsCase> cases = {
        {"a", "f1", true},
        {"f1", "g", true},
        {"f1", "f1", true},
        {"a", "g", false},
    };
    Put("b", "b");
    Put("f1", "f");
    // The refused cases first: the forwarded one clears both keys.
    for (const BoundsCase& bounds : cases)
    {
        const KeyRangeQuery query(TupleRange(Key(bounds.begin), Key(bounds.end)));
        if (bounds.refused)
        {
            EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                          Call(system, actor, &V3::KeyStoreControl::ClearLocalRange, query);
                      }),
                      "ClearLocalRange for snapshotted keys is not implemented")
                << bounds.begin << ".." << bounds.end;
            // Both b and f1 must survive each refusal, so the check is made before anything is
            // cleared.
            EXPECT_EQ(rig.Keys(RecordKind::Live).size(), 2u);
        }
        else
        {
            // Forwarded, although f1 between the bounds is snapshotted.
            Call(system, actor, &V3::KeyStoreControl::ClearLocalRange, query);
            EXPECT_TRUE(rig.Keys(RecordKind::Live).empty());
        }
    }
}

TEST_F(SnapshotKeyStoreTest, SnapshotKeysListEveryKeptValuePerSnapshot)
{
    Start();
    // Snapshot 2 is written before snapshot 1 on purpose of the order check: the listing must come
    // back by snapshot within a key, not in the order of writing.
    Keep(2, "k", V(OwnNode, 3), 1, "k-two");
    Keep(1, "k", V(OwnNode, 1), 1, "k-one");
    // Kind 2 carries no value, so l must not be listed although it lies within the range.
    Keep(2, "l", V(OwnNode, 3), 2);
    Keep(1, "z", V(OwnNode, 1), 1, "outside");
    const Tuple begin = Key("a");
    const Tuple end = Key("m");
    // This call takes its bounds as the raw bytes of encoded keys, not as a TupleRange. The range
    // a..m leaves out z.
    const KeyRange range{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())};
    const auto keys = Call(system, actor, &V3::SnapshotControl::GetSnapshotKeysIterator, range);
    std::vector<std::string> listed;
    for (; keys->IsValid(); keys->MoveNext())
    {
        // Keys and values come back as bytes and are read as tuples. The key is the user key
        // without the snapshot id, so k appears once for each snapshot that keeps it.
        listed.push_back(ConstTuple(keys->GetKey()).Get(0).TextAsString() + "=" +
                         ConstTuple(keys->GetValue()).Get(0).TextAsString());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"k=k-one", "k=k-two"}));
}

TEST_F(SnapshotKeyStoreTest, CountersNeedATable)
{
    Start();
    // The missing table must give an exception for both kinds of counter call, as the store holds
    // a null pointer in its place.
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { Call(system, actor, &AtomicCounterBase::Increment, "NodeIndex"s, 1); }),
              "No atomic counter");
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { Call(system, actor, &AtomicCounterBase::SetNodeIdReservedCount, 5); }),
              "No atomic counter");
    // The actor still answers after the two refusals; the sync time is empty because no remote
    // update was applied.
    EXPECT_EQ(Call(system, actor, &V3::KeyStoreUpdater::GetSyncTime), VersionVector());
}

TEST_F(SnapshotKeyStoreTest, CountersWithATableAreLoadedAtStart)
{
    // The counter is written through a second table on the same store before Start. The actor's
    // own table has no initial values, so 41 + 1 = 42 shows that it read the stored 41.
    V3::AtomicCounterTable seed(rig.store, {});
    seed.Load();
    seed.WriteCounter("NodeIndex", 41);
    Start(true);
    EXPECT_EQ(Call(system, actor, &AtomicCounterBase::Increment, "NodeIndex"s, 1), 42);
}

TEST_F(SnapshotKeyStoreTest, StartRunsOnceAndTheStopStepEndsTheStoreService)
{
    Start();
    // The single listing made by the start step is the baseline for the second start below.
    EXPECT_EQ(*listings, 1);
    Put("b", "b1");
    // A second start step does nothing: the manager is not opened again.
    RunInActor<SnapshotKeyStore>(system, actor, [](SnapshotKeyStore& store) { store.OnStart(); });
    EXPECT_EQ(*listings, 1);

    RunInActor<SnapshotKeyStore>(system, actor,
                                 [](SnapshotKeyStore& store) { store.StopChildren(); });
    // Read after the stop step, so flushes made up to then belong to the baseline and only later
    // ones would change it.
    const std::uint64_t flushes = probe->flushCount;
    EXPECT_GE(flushes, 1u);
    // The flush cycle's late call and a remote update after the stop reach nothing.
    Call(system, actor, &V3::KeyStoreControl::FlushAndReschedule);
    // Two full intervals pass, enough for a flush cycle that was still scheduled to show up in the
    // count.
    system.AdvanceTime(2 * V3::VersionedKeyStore::FlushIntervalMs);
    EXPECT_EQ(probe->flushCount, flushes);
    // Names the info record of snapshot 1 with only a previous value. The chain checked below must
    // still be {1, 2}, as listed at the start.
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 2;
    update->key = MakeTuple(std::uint8_t{5}, std::uint8_t{1}, std::uint32_t{1});
    update->previousValue =
        V3::SnapshotKvHelper().MakeSnapshotInfoValue(Info(1, SnapshotState::Valid, {}));
    Call(system, actor, &MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{update});
    EXPECT_EQ(RunInActor<SnapshotKeyStore>(
                  system, actor, [](SnapshotKeyStore& store) { return store.GetSnapshotChain(1); }),
              (std::vector<std::uint32_t>{1, 2}));
    // The actor itself still runs, as the calls above show, but what needs the stopped store
    // service now fails.
    EXPECT_THROW(Call(system, actor, &V3::KeyStoreUpdater::GetSyncTime), ActorStoppedException);
}

TEST_F(SnapshotKeyStoreTest, AFailedStartLeavesTheStoreUnserved)
{
    *failListing = true;
    // The flag is set first because the listing happens within the start step.
    Start();
    // One attempt was made, and the failure did not lead to a second listing.
    EXPECT_EQ(*listings, 1);
    // Callers see the actor as stopped, not the SnapshotException that ended the start, and this
    // holds for reads and writes alike.
    EXPECT_THROW(Call(system, actor, &V3::KeyStoreUpdater::GetSyncTime), ActorStoppedException);
    EXPECT_THROW(Put("b", "b1"), ActorStoppedException);
    EXPECT_TRUE(rig.Keys(RecordKind::Live).empty());
}

// The configuration manager as far as a registration goes: it answers RegisterActorForTargets
// with one setting per target and keeps who asked for what.
class RegistrationOnlyConfigManager : public RefusingConfigManager
{
public:
    Config::SettingList RegisterActorForTargets(const std::string& actorName,
                                                const std::vector<std::string>& targets) override
    {
        Config::SettingList settings;
        for (const std::string& target : targets)
        {
            // Recorded per target, so a registration for two targets would leave two entries.
            registrations->push_back(actorName + " for " + target);
            Config::Setting setting;
            setting.section = target;
            setting.name = "enabled";
            settings.push_back(setting);
        }
        return settings;
    }

    // Shared so that the test can read it after the manager has moved into its actor.
    std::shared_ptr<std::vector<std::string>> registrations =
        std::make_shared<std::vector<std::string>>();
};

TEST_F(SnapshotKeyStoreTest, RegistersForTheMigrationTargetAndHandsItsSettingsToTheManager)
{
    auto manager = std::make_unique<V3Test::ListedSnapshotManager>();
    // Kept because `manager` is moved into the store below. The pointer is good for as long as the
    // actor lives, which here is until the fixture's destructor stops it.
    V3Test::ListedSnapshotManager* listed = manager.get();
    // Built by hand instead of through Start, since the manager has to be the listed one. The
    // factory refers to locals of this test, so it must run before they go out of scope.
    actor = system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore", [&] {
        V3::VersionedKeyStoreParams params;
        params.keyStore = probe;
        params.nodeId = OwnNode;
        return std::make_unique<SnapshotKeyStore>(std::make_unique<V3::VersionedKeyStore>(params),
                                                  std::move(manager), nullptr, IsSnapshotted);
    });
    auto configManager = std::make_unique<RegistrationOnlyConfigManager>();
    const auto registrations = configManager->registrations;
    const ActorRef configManagerRef = system.CreateActorOf(
        system.GetDefaultDispatcher(), "ConfigManager",
        [&configManager]() -> std::unique_ptr<Actor> { return std::move(configManager); });
    system.RunUntilIdle();
    // The start step opened the manager and sent the clean-up to the actor itself.
    EXPECT_EQ(listed->opens, 1);
    EXPECT_EQ(listed->cleanups, 1);

    Call(system, actor, &V3::KeyStoreControl::RegisterConfigManager, configManagerRef);
    // The store registers under its own actor name, "GlobalKeystore", for a single target.
    EXPECT_EQ(*registrations, std::vector<std::string>{"GlobalKeystore for FsMigration"});
    // The one setting returned for the target, "enabled", is passed on to the manager as part of
    // the registration.
    EXPECT_EQ(listed->settingNames, std::vector<std::string>{"FsMigration.enabled"});
    // Later changes of the target reach the manager too.
    Config::Setting changed;
    changed.section = "FsMigration";
    changed.name = "mode";
    Call(system, actor, &Config::ConfigObserver::OnConfigChanged, Config::SettingList{changed});
    EXPECT_EQ(listed->settingNames.back(), "FsMigration.mode");

    // The fixture's destructor stops only the key store and the snapshot service, so this actor
    // has to be stopped here.
    system.StopActor(configManagerRef, 10);
}

} // namespace SnapshotKeyStoreTestLocal
