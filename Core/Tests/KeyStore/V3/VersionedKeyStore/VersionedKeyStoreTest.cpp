/*
 * Drives a VersionedKeyStore over an in-memory consistent store and checks both what its calls
 * return and which raw records they leave behind. The tests commit batches through the store, then
 * read the rig directly for live, deletion, index and sync time records. A commit takes its
 * version in memory and the sync time record follows at a flush, so several checks compare
 * GetSyncTime with StoredSyncTime around one. Calls that send messages go through OnOwner to a
 * scripted actor, and the tests drive the actor system by hand with RunUntilIdle and AdvanceTime.
 * A clock whose step the tests control makes measured durations exact.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/RecordingMetaStoreObserver.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace VersionedKeyStoreTestLocal {
using namespace std::string_literals;
using namespace V3Test;

using V3::RecordKind;
using V3::VersionedKeyStore;

// Takes a std::string so that a literal passed by a test becomes a one-element text tuple, not a
// tuple over a char pointer.
Tuple Key(const std::string& name)
{
    return MakeTuple(name);
}

// A clock that moves on by `step` microseconds at every reading.
class SteppingClock : public MonotonicClockBase
{
public:
    explicit SteppingClock(std::shared_ptr<std::int64_t> step)
        : step(std::move(step))
    {}
    // Adds the step before returning, so two successive readings differ by exactly one step: with
    // a step of 250 the first reading is 250 and the second 500.
    std::int64_t Now() override { return now += *step; }
    std::int64_t GetSyncTime() override { return 0; }
    void SetSyncTime(std::int64_t) override {}

private:
    // Shared with the fixture, so a test can change the pace after the store has taken ownership
    // of the clock.
    std::shared_ptr<std::int64_t> step;
    std::int64_t now = 0;
};

// The store over the rig's consistent store, owned by a scripted actor on which the calls that
// send to the owner (Start, FlushAndReschedule, ScheduleGCIteration) run.
class VersionedKeyStoreTest : public VersionedLayoutTest
{
protected:
    VersionedKeyStoreTest()
    {
        // The actor has to be running before a test sends it a script, hence the run until idle
        // after its creation.
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    // The body runs before the members are destroyed, so the actor system still exists when the
    // owner is stopped.
    ~VersionedKeyStoreTest() override { system.StopActor(owner, 10); }

    // Stores made by one test share the rig's records, whatever their node ids. The rig also keeps
    // its own reference to the consistent store, so records stay readable after a store has let go
    // of it.
    std::unique_ptr<VersionedKeyStore> MakeStore(std::uint32_t nodeId)
    {
        V3::VersionedKeyStoreParams params;
        params.keyStore = rig.store;
        params.nodeId = nodeId;
        return std::make_unique<VersionedKeyStore>(std::move(params),
                                                   std::make_unique<SteppingClock>(clockStep));
    }

    // Runs the function on the owner's fiber and returns what it returns (or rethrows).
    template <typename Function>
    auto OnOwner(Function function)
    {
        // Nothing runs in the actor system until it is driven, so the result is fetched only after
        // RunUntilIdle. Since this call waits for the script, callers may capture their locals by
        // reference.
        auto done = ActorsTest::SendScript(owner, function);
        system.RunUntilIdle();
        return done.get();
    }

    void Start(VersionedKeyStore& store)
    {
        OnOwner([&] { store.Start(); });
    }

    // Writes the sync time record the way an earlier run of the store left it.
    void SeedSyncTime(const VersionVector& vector)
    {
        // No old value is named in the Put, which fits because the callers seed a rig that has no
        // sync time record yet.
        const MutableBuffer bytes = V3::KeySpaceMeta::SerializeVersionVector(vector);
        rig.store->Put(V3::KeySpaceMeta::MakeSyncTimeKey().GetMemRange(), bytes.GetMemRange(),
                       std::nullopt);
    }

    VersionVector StoredSyncTime()
    {
        return V3::KeySpaceMeta::ReadVersionVector(*rig.store, V3::KeySpaceMeta::MakeSyncTimeKey());
    }

    // Tells a missing record from a stored empty vector. StoredSyncTime alone would not settle it
    // for the start-up case whose expected vector is empty.
    bool HasSyncTimeRecord()
    {
        return rig.store->Exists(V3::KeySpaceMeta::MakeSyncTimeKey().GetMemRange());
    }

    // A live record of the key at the version, with its index record.
    void SeedLive(const std::string& name, const Version& version)
    {
        // The version also serves as the creation version, as for a key written for the first
        // time.
        rig.PutRecord(RecordKind::Live, Key(name), version, version, MakeTuple("v"s));
    }

    // Commits a batch of its own, so each call uses up one version of the store's node. The
    // versions expected in the tests follow from counting these calls.
    static void Put(VersionedKeyStore& store, const std::string& name, const std::string& value)
    {
        auto batch = store.CreateWriteBatch();
        batch->Put(Key(name), MakeTuple(value));
        store.Commit(batch);
    }

    static void Delete(VersionedKeyStore& store, const std::string& name)
    {
        auto batch = store.CreateWriteBatch();
        batch->Delete(Key(name));
        store.Commit(batch);
    }

    std::shared_ptr<std::int64_t> clockStep = std::make_shared<std::int64_t>(1);
    // Declared before the owner, so the actor reference is released before the system is
    // destroyed.
    TestActorSystem system;
    ActorRef owner;
};

// Start loads 7:4 for the own node, so the put gets 7:5, the delete 7:6 and the empty batch 7:7.
// An empty commit therefore uses up a version too, although it leaves no record.
TEST_F(VersionedKeyStoreTest, CommitsTakeTheNodesNextVersionsAndAFlushWritesTheSyncTimeOnce)
{
    SeedSyncTime(VersionVector{Version(3, 9), Version(7, 4)});
    auto store = MakeStore(7);
    Start(*store);

    Put(*store, "a", "one");
    Delete(*store, "b");
    store->Commit(store->CreateWriteBatch());
    // Read before the flush: the key's version comes from its live record, which the commit has
    // stored already, unlike the sync time.
    EXPECT_EQ(store->GetKeyVersion(Key("a")), Version(7, 5));
    EXPECT_EQ(rig.Keys(RecordKind::Deleted),
              std::vector<std::string>{
                  V3::MakeRecordKey(RecordKind::Deleted, Key("b"), Version(7, 6), Version(7, 6))
                      .ToString()});
    // Only the own entry moves; the record waits for the flush.
    EXPECT_EQ(store->GetSyncTime(), (VersionVector{Version(3, 9), Version(7, 7)}));
    EXPECT_EQ(StoredSyncTime(), (VersionVector{Version(3, 9), Version(7, 4)}));

    // The flush writes its record through a commit that this counter includes, so a rise of one
    // shows a single write and no rise shows that none took place.
    const std::uint64_t commitsBefore = store->GetStats().commits;
    store->Flush();
    EXPECT_EQ(store->GetStats().commits, commitsBefore + 1);
    // Key stack 1: the count in 8 bytes, then per entry the counter in 6 and the node in 2.
    MutableBuffer stored;
    const MemRange bytes =
        rig.store->Get(V3::KeySpaceMeta::MakeSyncTimeKey().GetMemRange(), &stored);
    // Numbers are stored low byte first: a count of 2, then counter 9 with node 3, then counter 7
    // with node 7, 24 bytes in all. The s suffix is needed because the literal contains zero
    // bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(bytes.GetData(), bytes.GetSize()), "\x02\0\0\0\0\0\0\0"
                                                             "\x09\0\0\0\0\0\x03\0"
                                                             "\x07\0\0\0\0\0\x07\0"s);

    // Nothing changed: the next flush writes nothing.
    store->Flush();
    EXPECT_EQ(store->GetStats().commits, commitsBefore + 1);
}

// Node 0 acts as the authority and raises the entries of all nodes found in the index, while
// another node raises just its own. In both roles an entry moves up, never down: a stored 5:20
// stays although the index ends at 5:12 or 5:9.
TEST_F(VersionedKeyStoreTest, StartUpLoadsTheSyncTimeAndRebuildsItFromTheIndex)
{
    // Holds the sync time record before the start, the versions of the indexed live records, and
    // the vector and log lines that must result.
    struct Case
    {
        const char* name;
        std::uint32_t nodeId;
        bool seedRecord;
        VersionVector stored;
        std::vector<Version> index;
        VersionVector expected;
        std::vector<std::string> lines;
    };
    // In the stale client case the record says 5:10 and the index reaches 5:12, so the entry
    // becomes 5:12 and one line reports the step from 10 to 12. The entries 4:30 and 6:40 leave no
    // trace in the result.
    const std::vector<Case> cases = {
        {"no record", 7, false, {}, {}, {}, {}},
        {"client with a stale record",
         5,
         true,
         {Version(5, 10)},
         // Nodes 4 and 6 are other nodes' transactions: a client rebuilds its own entry only.
         {Version(4, 30), Version(5, 11), Version(5, 12), Version(6, 40)},
         {Version(5, 12)},
         {"Reconstructed version[5] from 10 to 12"}},
        {"client ahead of its index",
         5,
         true,
         {Version(5, 20)},
         {Version(5, 12)},
         {Version(5, 20)},
         {}},
        {"authority",
         0,
         true,
         {Version(0, 1), Version(3, 2), Version(4, 7), Version(5, 20)},
         {Version(0, 2), Version(3, 5), Version(5, 9), Version(65000, 3)},
         // Node 4 has no index records and keeps its entry, node 5 is never lowered, node 65000
         // is added.
         {Version(0, 2), Version(3, 5), Version(4, 7), Version(5, 20), Version(65000, 3)},
         {"Reconstructed version[0] from 1 to 2", "Reconstructed version[3] from 2 to 5",
          "Reconstructed version[65000] from 0 to 3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConsistentMemStore fresh;
        // Gives the case an empty rig. This has to come before seeding and before MakeStore, which
        // picks up the rig's current store; the previous rig lives in the local variable until the
        // iteration ends.
        std::swap(rig, fresh);
        if (c.seedRecord)
        {
            SeedSyncTime(c.stored);
        }
        // Numbers the keys k0, k1 and so on, so that every seeded version belongs to a key of its
        // own and no record replaces another.
        std::uint64_t name = 0;
        for (const Version& version : c.index)
        {
            SeedLive("k" + std::to_string(name++), version);
        }
        auto store = MakeStore(c.nodeId);
        // Set up before Start, since the lines under test are logged while it runs.
        LogCapture capture("VersionedKeyStore");
        Start(*store);

        EXPECT_EQ(store->GetSyncTime(), c.expected);
        // The record is written at once only when it was missing; a rebuilt entry waits for the
        // next flush.
        EXPECT_TRUE(HasSyncTimeRecord());
        // Still the old vector, even where the one in memory has been rebuilt. In the case without
        // a record both sides are empty, and the existence check above shows that one was written.
        EXPECT_EQ(StoredSyncTime(), c.stored);
        std::vector<std::string> lines;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            // A search limited to position 0 is a prefix test; it leaves out the start-up line,
            // which is checked separately below.
            if (record.text.rfind("Reconstructed", 0) == 0)
            {
                EXPECT_EQ(record.level, LogLevel::Info);
                lines.push_back(record.text);
            }
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(
            capture.Count(LogLevel::Info, "Starting up with sync time: " + c.expected.ToString() +
                                              ", fetchTimeThreshold=0ms."),
            1u);
        // The flush cycle has begun on the owner.
        EXPECT_EQ(system.PendingDelayedCount(), 1u);
        // Brings the stored record up to the rebuilt vector. FindProblems then checks the rig
        // after a write that had to replace the record left from the start.
        store->Flush();
        EXPECT_EQ(StoredSyncTime(), c.expected);
        for (const std::string& problem : rig.FindProblems())
        {
            ADD_FAILURE() << problem;
        }
        // Delivers the delayed call still pending from this case. Otherwise the next case would
        // count it along with its own and find two.
        system.AdvanceTime(VersionedKeyStore::FlushIntervalMs);
    }
}

// A store that was not started begins with an empty sync time, so its first commit takes counter 1
// whatever the record says.
TEST_F(VersionedKeyStoreTest, AFlushBeforeStartNamesTheSyncTimeRecordAsItIs)
{
    // Without a record, and with one that an earlier run left: the checksum check at the end of
    // the test fails when the flush names another old value.
    auto store = MakeStore(7);
    Put(*store, "a", "one");
    store->Flush();
    EXPECT_EQ(StoredSyncTime(), VersionVector{Version(7, 1)});

    // The second store never loads the record 7:1. Its flush replaces the whole vector and does
    // not merge, so just 8:1 remains, but it must still name 7:1 as the old value for the checksum
    // to hold.
    auto second = MakeStore(8);
    Put(*second, "b", "two");
    second->Flush();
    EXPECT_EQ(StoredSyncTime(), VersionVector{Version(8, 1)});
    for (const std::string& problem : rig.FindProblems())
    {
        ADD_FAILURE() << problem;
    }
    // From then on the store knows what it wrote.
    Put(*second, "c", "three");
    // This flush replaces the store's own 8:1, so the old value can come from memory this time.
    second->Flush();
    EXPECT_EQ(StoredSyncTime(), VersionVector{Version(8, 2)});
}

TEST_F(VersionedKeyStoreTest, ABatchCommitsOnceAndOnlyInItsOwnStore)
{
    auto store = MakeStore(7);
    auto batch = store->CreateWriteBatch();
    batch->Put(Key("a"), MakeTuple("one"s));
    store->Commit(batch);
    // Taken after the one valid commit, to show below that the refused ones neither add nor
    // replace a record.
    const std::vector<std::string> live = rig.Keys(RecordKind::Live);
    const std::vector<std::string> index = rig.Keys(RecordKind::VersionIndex);

    // A second commit of the same batch, and a batch that another store made, are refused before
    // a version is taken; the records and the checksum (checked at the end) stay as they were.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { store->Commit(batch); }),
              "The batch was committed already.");
    // A store of another type, whose batches this store can't stamp with versions.
    TupleMemKeyStore other;
    EXPECT_EQ(
        ThrownMessage<InvalidArgumentException>([&] { store->Commit(other.CreateWriteBatch()); }),
        "Not a batch of this store.");
    // Had either refused commit taken a version, the counter would stand at 2 or more.
    EXPECT_EQ(store->GetSyncTime(), VersionVector{Version(7, 1)});
    EXPECT_EQ(rig.Keys(RecordKind::Live), live);
    EXPECT_EQ(rig.Keys(RecordKind::VersionIndex), index);
}

// The record key contains the node id, so stores of different nodes over the same records don't
// see each other's vector. No Flush is called here: the record must exist as soon as the store
// call returns.
TEST_F(VersionedKeyStoreTest, NodeVersionVectorsAreTheOwnNodesAndFlushedAtOnce)
{
    auto store = MakeStore(7);
    EXPECT_EQ(store->LoadNodeVersionVector(), VersionVector());

    store->StoreNodeVersionVector(VersionVector{Version(1, 3)});
    // Replacing it names the stored value as the old one (the checksum check at the end of the
    // test sees the difference otherwise).
    store->StoreNodeVersionVector(VersionVector{Version(1, 4), Version(2, 1)});
    EXPECT_EQ(store->LoadNodeVersionVector(), (VersionVector{Version(1, 4), Version(2, 1)}));
    EXPECT_TRUE(rig.store->Exists(V3::KeySpaceMeta::MakeNodeVersionVectorKey(7).GetMemRange()));
    // Node 8 reads the same rig as node 7 and still gets an empty vector, which is also the answer
    // when a node has no record.
    EXPECT_EQ(MakeStore(8)->LoadNodeVersionVector(), VersionVector());
}

// The five commits take 7:1 to 7:5 in order. Key b is created at 7:2 and updated at 7:3, and key c
// is created at 7:4 and deleted at 7:5, so their records carry a creation version lower than their
// version.
TEST_F(VersionedKeyStoreTest, KeyVersionsAndLastRecordsOfARange)
{
    auto store = MakeStore(7);
    Put(*store, "a", "one");
    Put(*store, "b", "two");
    Put(*store, "b", "three");
    Put(*store, "c", "gone");
    Delete(*store, "c");

    EXPECT_EQ(store->GetKeyVersion(Key("a")), Version(7, 1));
    EXPECT_EQ(store->GetKeyVersion(Key("b")), Version(7, 3));
    // A deleted key and a key never written have no live record.
    EXPECT_EQ(store->GetKeyVersion(Key("c")), Version());
    EXPECT_EQ(store->GetKeyVersion(Key("x")), Version());

    // Names the record kind to search and both ends of the key range.
    struct Case
    {
        const char* name;
        RecordKind kind;
        std::string begin;
        std::string end;
        // The raw key expected, empty for none.
        Tuple key;
        Tuple value;
    };
    // Both ends belong to the range: "a" to "a" finds the record of a. The range "a" to "c" ends
    // with b for live records, because c has only a deletion record.
    const std::vector<Case> cases = {
        {"last live record", RecordKind::Live, "a", "c",
         V3::MakeRecordKey(RecordKind::Live, Key("b"), Version(7, 3), Version(7, 2)),
         MakeTuple("three"s)},
        {"single key", RecordKind::Live, "a", "a",
         V3::MakeRecordKey(RecordKind::Live, Key("a"), Version(7, 1), Version(7, 1)),
         MakeTuple("one"s)},
        {"deletion record", RecordKind::Deleted, "a", "z",
         V3::MakeRecordKey(RecordKind::Deleted, Key("c"), Version(7, 5), Version(7, 4)), Tuple()},
        {"range without records", RecordKind::Live, "d", "z", Tuple(), Tuple()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The kind goes in as its raw number, and the answer is a pair of raw record key and
        // value. Both are empty when the range holds no record of that kind.
        const auto [key, value] = store->GetLastRecordInRange(static_cast<std::uint8_t>(c.kind),
                                                              TupleRange(Key(c.begin), Key(c.end)));
        EXPECT_EQ(ConstTuple(key.GetMemRange()).ToString(), c.key.ToString());
        EXPECT_EQ(ConstTuple(value.GetMemRange()).ToString(), c.value.ToString());
        // Sizes are compared as well, because equal text does not by itself show that the raw
        // bytes are equally long.
        EXPECT_EQ(key.GetSize(), c.key.GetSize());
        EXPECT_EQ(value.GetSize(), c.value.GetSize());
    }
}

// A timed operation spans one step of the clock, here 250 microseconds, so two commits add up to
// 500 and the single iterator and flush to 250 each.
TEST_F(VersionedKeyStoreTest, StatisticsCountAndTimeTheOperations)
{
    *clockStep = 250;
    auto store = MakeStore(7);
    Put(*store, "a", "one");
    Put(*store, "b", "two");
    // The iterator itself is dropped at once; making it is what gets counted and timed.
    store->GetIterator(KeyRangeQuery(TupleRange(Key("a"), Key("z"))));
    store->Flush();

    // These commits are the callers' batches: the count stays at 2 although the flush wrote the
    // sync time record as well.
    const V3::VersionedKeyStoreStats stats = store->GetVersionedStats();
    EXPECT_EQ(stats.commits, 2u);
    EXPECT_EQ(stats.getIterators, 1u);
    EXPECT_EQ(stats.flushes, 1u);
    EXPECT_EQ(stats.outstandingFlushes, 0u);
    EXPECT_EQ(stats.totalCommitTime, 500u);
    EXPECT_EQ(stats.totalGetIteratorTime, 250u);
    EXPECT_EQ(stats.totalFlushTime, 250u);
}

// Clock steps are microseconds and thresholds milliseconds: a step of 15'000'000 makes a flush
// last 15000 ms, over the low threshold of 10000 but under the high one of 30000.
TEST_F(VersionedKeyStoreTest, TheFlushMonitorLogsSlowFlushesAndTheirEnd)
{
    auto store = MakeStore(7);
    LogCapture capture("VersionedKeyStore");
    *clockStep = 15'000'000;
    store->Flush();
    EXPECT_EQ(
        capture.Count(LogLevel::Notice, "VersionedKeyStore flush duration went above 10000ms!"),
        1u);
    *clockStep = 35'000'000;
    // Two flushes of 35000 ms give one error line, so the message marks the crossing of the
    // threshold and is not repeated for each slow flush.
    store->Flush();
    store->Flush();
    EXPECT_EQ(
        capture.Count(LogLevel::Error, "VersionedKeyStore flush duration went above 30000ms!"), 1u);
    // Back below the low threshold once more than 99 % of the window's flushes are fast.
    *clockStep = 1'000;
    // Three slow flushes came before. With all of them in the window, 400 fast ones make 400 of
    // 403, or about 99.3 %, which is enough; 297 of 300 would be exactly 99 % and not yet more.
    for (int i = 0; i < 400; ++i)
    {
        store->Flush();
    }
    EXPECT_EQ(
        capture.Count(LogLevel::Info, "VersionedKeyStore flush duration dropped below 10000ms!"),
        1u);
}

// Observers and resolution strategies draw their ids from one counter, giving 1, 2 and 3 here, but
// an id is valid only for the kind of registration it was given to.
TEST_F(VersionedKeyStoreTest, RegistrationIdsAreSharedAndUnknownIdsRefused)
{
    auto store = MakeStore(7);
    const auto any = [](const ConstTuple&) { return true; };
    LogCapture capture("VersionedKeyStore");
    EXPECT_EQ(store->RegisterObserver(any, owner, MetaStoreObservable::Scope::AllKeys), 1u);
    EXPECT_EQ(store->RegisterResolutionStrategy(any, owner), 2u);
    EXPECT_EQ(store->RegisterObserver(any, owner, MetaStoreObservable::Scope::CachedKeys), 3u);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Conflict resolution strategy registered: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "    Actor: " + owner->GetName()));

    store->DeregisterObserver(1);
    store->DeregisterResolutionStrategy(2);
    // The first two ids were removed just before. The third still exists, but as an observer, so
    // deregistering it as a strategy must fail too.
    for (const auto& deregister : std::vector<std::function<void()>>{
             [&] { store->DeregisterObserver(1); }, [&] { store->DeregisterResolutionStrategy(2); },
             [&] { store->DeregisterResolutionStrategy(3); }})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(deregister), "Invalid registration id");
    }
    // Asserted, not merely expected, because the next check reads element 0. The surviving
    // observer 3 also shows that the refused call did not remove it.
    ASSERT_EQ(store->GetObservers().size(), 1u);
    EXPECT_EQ(store->GetObservers()[0].id, 3u);
    EXPECT_TRUE(store->GetResolutionStrategies().empty());
}

// Kind 1 stands for a live record and carries a value, while kind 2 stands for a deletion and
// leaves the value empty.
std::shared_ptr<MetaStoreRemoteUpdate> Notification(std::uint8_t kind, const std::string& name)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = kind;
    update->key = Key(name);
    if (kind == 1)
    {
        update->value = MakeTuple("new"s);
    }
    return update;
}

// The prefix is captured by copy because the store keeps the filter beyond this call. It is
// matched against the first element of the key, and an empty prefix accepts every text.
std::function<bool(const ConstTuple&)> Prefix(const std::string& prefix)
{
    return
        [prefix](const ConstTuple& key) { return key.Get(0).TextAsString().rfind(prefix, 0) == 0; };
}

// Adds a store of node 7 and recording observer actors. A test registers observers, passes
// transactions to Deliver and then reads with Calls or Received what arrived in each actor.
class ObserverNotificationTest : public VersionedKeyStoreTest
{
protected:
    ActorRef CreateObserver(const std::string& name, bool failing = false)
    {
        // The failing flag is set inside the factory, before the actor can receive a call.
        ActorRef observer = system.CreateActorOf(system.GetDefaultDispatcher(), name, [failing] {
            auto actor = std::make_unique<RecordingMetaStoreObserver>();
            actor->failing = failing;
            return actor;
        });
        system.RunUntilIdle();
        observers.push_back(observer);
        return observer;
    }

    // Runs before the base destructor, so the observers stop while the store, the owner and the
    // actor system still exist.
    ~ObserverNotificationTest() override
    {
        for (const ActorRef& observer : observers)
        {
            system.StopActor(observer, 10);
        }
    }

    // Delivers on the owner's fiber, as the apply path does, and lets the calls arrive.
    void Deliver(const std::vector<V3::NotificationsTransaction>& pending)
    {
        // Sending to the observers needs a running actor task, which the owner supplies. If a
        // filter throws, OnOwner rethrows here and the line below is skipped.
        OnOwner([&] { store->DeliverNotifications(pending); });
        system.RunUntilIdle();
    }

    std::vector<MetaStoreTransaction> Received(const ActorRef& observer)
    {
        // Reads the list in the observer's own actor and returns a copy of it. The updates inside
        // are shared pointers, so their addresses can still be compared with those that were
        // delivered.
        return ActorsTest::RunInActor<RecordingMetaStoreObserver>(
            system, observer, [](RecordingMetaStoreObserver& actor) { return actor.received; });
    }

    // The received calls as "kind:key" lists.
    std::vector<std::vector<std::string>> Calls(const ActorRef& observer)
    {
        return UpdateTexts(Received(observer));
    }

    // Initialized after the base class is complete, so the rig and the clock step that MakeStore
    // uses exist already.
    std::unique_ptr<VersionedKeyStore> store = MakeStore(7);
    std::vector<ActorRef> observers;
};

using CallList = std::vector<std::vector<std::string>>;

// The filter for "doc" takes two updates of the first transaction, none of the second and one of
// the third, so that observer gets two calls. The empty prefix yields three calls with all five
// updates.
TEST_F(ObserverNotificationTest, EachObserverGetsOneCallPerTransactionWithTheKeysItsFilterTakes)
{
    const ActorRef docs = CreateObserver("Docs");
    const ActorRef all = CreateObserver("All");
    store->RegisterObserver(Prefix("doc"), docs, MetaStoreObservable::Scope::CachedKeys);
    store->RegisterObserver(Prefix(""), all, MetaStoreObservable::Scope::AllKeys);
    const std::vector<V3::NotificationsTransaction> pending{
        {Notification(1, "doc1"), Notification(1, "pic1"), Notification(2, "doc2")},
        {Notification(1, "pic2")},
        {Notification(2, "doc3")}};

    Deliver(pending);

    // No call for the transaction the filter rejects whole; order kept inside and across calls.
    EXPECT_EQ(Calls(docs), (CallList{{"1:doc1", "2:doc2"}, {"2:doc3"}}));
    EXPECT_EQ(Calls(all), (CallList{{"1:doc1", "1:pic1", "2:doc2"}, {"1:pic2"}, {"2:doc3"}}));
    // The records are shared among the observers, not copied.
    EXPECT_EQ(Received(docs)[0][0].get(), pending[0][0].get());
    EXPECT_EQ(Received(all)[0][0].get(), pending[0][0].get());
}

// Only delivered notifications reach observers, and a registration counts from the moment it is
// made: the early one sees doc1 alone and the late one doc2 alone.
TEST_F(ObserverNotificationTest, LocalCommitsNotifyNobodyAndRegistrationsCountFromTheirChange)
{
    const ActorRef early = CreateObserver("Early");
    const std::uint32_t earlyId =
        store->RegisterObserver(Prefix(""), early, MetaStoreObservable::Scope::AllKeys);
    Put(*store, "doc1", "local");
    Delete(*store, "doc1");
    // Gives a wrongly sent call the chance to arrive; without this the empty list would prove
    // nothing.
    system.RunUntilIdle();
    EXPECT_TRUE(Received(early).empty());

    Deliver({{Notification(1, "doc1")}});
    const ActorRef late = CreateObserver("Late");
    store->RegisterObserver(Prefix(""), late, MetaStoreObservable::Scope::AllKeys);
    store->DeregisterObserver(earlyId);
    Deliver({{Notification(1, "doc2")}});

    EXPECT_EQ(Calls(early), (CallList{{"1:doc1"}}));
    EXPECT_EQ(Calls(late), (CallList{{"1:doc2"}}));
    // Nobody registered: nothing to do, also outside an actor.
    store->DeregisterObserver(earlyId + 1);
    // Called directly from the test, not through the owner. With no observer there is nothing to
    // send, so no actor task is needed; with observers registered the same call throws, as the
    // next test shows.
    EXPECT_NO_THROW(store->DeliverNotifications({{Notification(1, "doc3")}}));
}

// Separates two failures: one inside an observer's actor doesn't come back to the store, while one
// in a filter runs within the delivery itself and ends it.
TEST_F(ObserverNotificationTest, AFailingObserverHoldsUpNobodyAndAThrowingFilterStopsTheDelivery)
{
    const ActorRef failing = CreateObserver("Failing", true);
    const ActorRef after = CreateObserver("After");
    store->RegisterObserver(Prefix(""), failing, MetaStoreObservable::Scope::AllKeys);
    store->RegisterObserver(Prefix(""), after, MetaStoreObservable::Scope::AllKeys);
    Deliver({{Notification(1, "doc1")}, {Notification(2, "doc2")}});
    Deliver({{Notification(1, "doc3")}});
    // The failure stays with the observer: it goes on getting calls, and so does the next one.
    EXPECT_EQ(Calls(failing), (CallList{{"1:doc1"}, {"2:doc2"}, {"1:doc3"}}));
    EXPECT_EQ(Calls(after), Calls(failing));

    const ActorRef last = CreateObserver("Last");
    store->RegisterObserver(
        [](const ConstTuple&) -> bool { throw std::runtime_error("bad filter"); }, last,
        MetaStoreObservable::Scope::AllKeys);
    // The exception passes from the filter through DeliverNotifications and OnOwner to the test.
    EXPECT_EQ(ThrownMessage<std::runtime_error>([&] { Deliver({{Notification(1, "doc4")}}); }),
              "bad filter");
    // Deliver did not get to its own final run, so the calls sent before the throw are let through
    // here.
    system.RunUntilIdle();
    // The observers before the throwing filter got theirs.
    EXPECT_EQ(Calls(after).back(), (std::vector<std::string>{"1:doc4"}));
    EXPECT_TRUE(Received(last).empty());
    // Sending needs the owning actor's task.
    EXPECT_THROW(store->DeliverNotifications({{Notification(1, "doc5")}}), InternalErrorException);
}

// Handlers run at commit time in the order they were added, and they see the full record key with
// its version. What they write to the inner batch is stored together with the record.
TEST_F(VersionedKeyStoreTest, LocalUpdateHandlersRunInOrderInsideTheTransaction)
{
    auto store = MakeStore(7);
    std::vector<std::string> calls;
    store->AddLocalUpdateHandler([&](const V3::KeyUpdateInfo& info, V3::ConsistentWriteBatchBase*) {
        calls.push_back("first " + info.key.ToString());
    });
    // A batch made now copies the handler: one added later does not reach it.
    auto early = store->CreateWriteBatch();
    early->Put(Key("early"), MakeTuple("x"s));
    // Serves merely as a key outside the record kinds under test, for the second handler to write
    // to.
    const Tuple extra = V3::KeySpaceMeta::MakeGarbageCollectorStateKey();
    store->AddLocalUpdateHandler(
        [&](const V3::KeyUpdateInfo& info, V3::ConsistentWriteBatchBase* batch) {
            calls.push_back("second " + info.key.ToString());
            // No old value is named, which holds because the handler's write is stored just once,
            // by the commit of a. The later commit of b fails before anything is stored.
            batch->Put(extra.GetMemRange(), MemRange("written", 7), std::nullopt);
        });
    // This batch is committed first and so gets 7:1, which leaves 7:2 for a.
    store->Commit(early);
    Put(*store, "a", "one");

    const std::string early1 =
        V3::MakeRecordKey(RecordKind::Live, Key("early"), Version(7, 1), Version(7, 1)).ToString();
    const std::string a2 =
        V3::MakeRecordKey(RecordKind::Live, Key("a"), Version(7, 2), Version(7, 2)).ToString();
    EXPECT_EQ(calls, (std::vector<std::string>{"first " + early1, "first " + a2, "second " + a2}));
    EXPECT_TRUE(rig.store->Exists(extra.GetMemRange()));

    // A handler that throws fails the commit, and nothing of the transaction is stored.
    store->AddLocalUpdateHandler([](const V3::KeyUpdateInfo&, V3::ConsistentWriteBatchBase*) {
        throw std::runtime_error("refused");
    });
    // The index is compared as well as the live records, as a commit writes both.
    const std::vector<std::string> before = rig.Keys(RecordKind::Live);
    const std::vector<std::string> indexBefore = rig.Keys(RecordKind::VersionIndex);
    EXPECT_THROW(Put(*store, "b", "two"), std::runtime_error);
    EXPECT_EQ(rig.Keys(RecordKind::Live), before);
    EXPECT_EQ(rig.Keys(RecordKind::VersionIndex), indexBefore);
}

// Removes live and deletion records in the range together, without taking a version, so the node's
// counter does not show the clearing.
TEST_F(VersionedKeyStoreTest, ClearLocalRangeDropsRecordsWithoutAVersion)
{
    auto store = MakeStore(7);
    Put(*store, "a", "one");
    Put(*store, "b", "two");
    Delete(*store, "b");
    Put(*store, "c", "kept");
    // A snapshot record of key a, which lies inside the cleared range, built by hand from its raw
    // key parts. It must survive, because clearing leaves this kind alone.
    rig.PutRecord(MakeTuple(std::uint8_t{3}, std::uint32_t{1}, ConstTuple(Key("a")), Version(7, 1),
                            Version(7, 1), std::uint8_t{1}),
                  MakeTuple("snapshot"s));
    const VersionVector before = store->GetSyncTime();

    LogCapture capture("VersionedKeyStore");
    KeyRangeQuery query(TupleRange(Key("a"), Key("b")));
    // Drops the live record of a and the deletion record of b, the range's end key. Key c at 7:4
    // lies beyond it and stays.
    store->ClearLocalRange(query);
    EXPECT_EQ(rig.Keys(RecordKind::Live),
              std::vector<std::string>{
                  V3::MakeRecordKey(RecordKind::Live, Key("c"), Version(7, 4), Version(7, 4))
                      .ToString()});
    EXPECT_TRUE(rig.Keys(RecordKind::Deleted).empty());
    EXPECT_EQ(rig.Keys(RecordKind::Snapshot).size(), 1u);
    EXPECT_EQ(store->GetSyncTime(), before);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Dropping keys in range: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Dropping key: "));

    // Nothing left in the range: nothing is committed or logged.
    capture.Clear();
    const std::uint64_t commits = store->GetStats().commits;
    // The same query again: the snapshot record of a still lies in its range but does not count as
    // something to drop, so no commit takes place.
    store->ClearLocalRange(query);
    EXPECT_EQ(store->GetStats().commits, commits);
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST_F(VersionedKeyStoreTest, TheOwnerGetsTheDelayedFlushAndGcCalls)
{
    auto store = MakeStore(7);
    LogCapture capture("VersionedKeyStore");
    // FlushAndReschedule flushes at once and leaves one delayed call, and the GC request adds the
    // second, hence one flush but two pending calls.
    OnOwner([&] {
        store->FlushAndReschedule();
        store->ScheduleGCIteration(250, 9);
    });
    EXPECT_EQ(store->GetVersionedStats().flushes, 1u);
    EXPECT_EQ(system.PendingDelayedCount(), 2u);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Scheduled GC iteration: 250 ms."));
    // Outside an actor there is no owner to send to.
    EXPECT_THROW(store->FlushAndReschedule(), InternalErrorException);
    // One flush interval is long enough for both calls to fall due. The scripted owner does not
    // reschedule on receiving them, so none is pending afterwards.
    system.AdvanceTime(VersionedKeyStore::FlushIntervalMs);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

// Passing true to GetPrefixes puts the alternative skipped prefixes ahead of the regular ones, and
// passing false leaves them out.
TEST_F(VersionedKeyStoreTest, ThePrefixParametersBecomeTheFetchListsAndZeroBatchOpsIs256)
{
    V3::VersionedKeyStoreParams params;
    params.keyStore = rig.store;
    params.nodeId = 7;
    params.optionalKeyPrefixes = {MakeTuple(std::uint8_t{1})};
    params.skippedKeyPrefixes = {MakeTuple(std::uint8_t{2})};
    params.skippedKeyPrefixesAlt = {MakeTuple(std::uint8_t{3})};
    const VersionedKeyStore store(std::move(params));
    const auto texts = [](const std::vector<Tuple>& tuples) {
        std::vector<std::string> result;
        for (const Tuple& tuple : tuples)
        {
            result.push_back(tuple.ToString());
        }
        return result;
    };
    const V3::KeyPrefixLists& lists = store.GetKeyPrefixLists();
    EXPECT_EQ(texts(lists.basePrefixes), std::vector<std::string>{"(1)"});
    EXPECT_EQ(texts(lists.GetPrefixes(false)), std::vector<std::string>{"(2)"});
    EXPECT_EQ(texts(lists.GetPrefixes(true)), (std::vector<std::string>{"(3)", "(2)"}));
    // Nothing above sets a limit for the batch, so this is the value used in its place.
    EXPECT_EQ(store.GetMaxApplyBatchOps(), 256u);
}

// No Flush is called here: Stop(true) itself writes the sync time 7:1 before it lets go of the key
// store. The record is then read through the rig's own reference.
TEST_F(VersionedKeyStoreTest, StopFlushesAndReleasesTheStore)
{
    auto store = MakeStore(7);
    Put(*store, "a", "one");
    store->Stop(true);
    EXPECT_EQ(StoredSyncTime(), VersionVector{Version(7, 1)});
    EXPECT_EQ(store->GetKeyStore(), nullptr);
}

} // namespace VersionedKeyStoreTestLocal
