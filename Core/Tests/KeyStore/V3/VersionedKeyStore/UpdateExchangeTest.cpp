/*
 * Drives a VersionedKeyStore through the exchange of updates between nodes: fetching by version
 * window, applying a peer's records, settling conflicts, copying key ranges and a full sync. A
 * test calls MakeStore first, since the other helpers use the store it creates, then fills the
 * store with local commits (node 7) or with records stamped by other nodes. Calls on the store
 * mostly go through OnOwner, which runs them inside one actor and brings back the result or the
 * exception. Outcomes are checked from several sides: the underlying key store, the sync time, the
 * transactions observers received, and a journal shared by the scripted conflict strategies.
 */
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/ConflictException.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/RecordingMetaStoreObserver.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace UpdateExchangeTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using V3::RawRecord;
using V3::RecordKind;
using V3::VersionedKeyStore;

Tuple Key(const std::string& name)
{
    return MakeTuple(name);
}

// Builds a record as a peer would send it. The one version fills both version slots of the record
// key, and the text becomes a one-element tuple, which is why Value() reads element 0.
RawRecord Live(const std::string& name, const Version& version, const std::string& value)
{
    return {V3::MakeRecordKey(RecordKind::Live, Key(name), version, version), MakeTuple(value)};
}

RawRecord Deleted(const std::string& name, const Version& version)
{
    return {V3::MakeRecordKey(RecordKind::Deleted, Key(name), version, version), Tuple()};
}

// Answers every conflict with `answer` and writes its name into the shared journal, together
// with what `probe` reports at that moment.
class ScriptedStrategy : public CallableActor<ResolutionStrategy>
{
public:
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override
    {
        // The probe runs before the answer is returned, so it captures the state of the store
        // while the conflict is still open.
        journal->push_back(name + (probe ? " " + probe() : ""));
        seenConflicts = conflicts.GetConflicts().size();
        return answer;
    }
    // The filter that counts in these tests is the one AddStrategy passes at registration, so this
    // one stays empty.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override { return {}; }

    std::string name;
    std::shared_ptr<std::vector<std::string>> journal;
    std::function<std::string()> probe;
    // One entry per transaction: {{k}, {r}} asks for two separate commits. An empty list means
    // this strategy has no answer, and the next one is asked.
    std::vector<TransactionUpdates> answer;
    std::size_t seenConflicts = 0;
};

KeyValueUpdate PutUpdate(const std::string& name, const std::string& value)
{
    KeyValueUpdate update;
    update.kind = KeyStoreOperation::Put;
    update.key = Key(name);
    update.value = MakeTuple(value);
    return update;
}

using Calls = std::vector<std::vector<std::string>>;

bool Everything(const ConstTuple&)
{
    return true;
}

// Owns the store and the actors around it. Tests rely on version counters: each local commit takes
// the next counter of the store's node, so the first Commit on node 7 is 7:1 and the second is
// 7:2.
class UpdateExchangeTest : public VersionedLayoutTest
{
protected:
    UpdateExchangeTest()
    {
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~UpdateExchangeTest() override
    {
        // The store goes first, while the observers and strategies registered with it still exist.
        // The owner stops last.
        store.reset();
        for (const ActorRef& actor : actors)
        {
            system.StopActor(actor, 10);
        }
        system.StopActor(owner, 10);
    }

    // Runs the function on the owner's fiber, where the store lives, and returns its result.
    template <typename Function>
    auto OnOwner(Function function)
    {
        // The script finishes within RunUntilIdle, so lambdas may capture the caller's locals by
        // reference. An exception thrown in the script comes out of get(), which lets tests wrap
        // OnOwner in EXPECT_THROW.
        auto done = ActorsTest::SendScript(owner, function);
        system.RunUntilIdle();
        return done.get();
    }

    void MakeStore(std::uint32_t nodeId,
                   std::function<void(V3::VersionedKeyStoreParams&)> tune = {},
                   std::unique_ptr<MonotonicClockBase> clock = std::make_unique<MonotonicClock>())
    {
        V3::VersionedKeyStoreParams params;
        params.keyStore = rig.store;
        params.nodeId = nodeId;
        params.gcKind = 1;
        // Runs after the defaults are set, so a test can override any of them, gcKind included.
        if (tune)
        {
            tune(params);
        }
        // A second call in the same test replaces the previous store. rig.store is read anew each
        // time, so a rig.Reset() beforehand gives the new store an empty layout.
        store = std::make_unique<VersionedKeyStore>(std::move(params), std::move(clock));
        OnOwner([&] { store->Start(); });
    }

    void Commit(const std::string& name, const std::string& value)
    {
        OnOwner([&] {
            auto batch = store->CreateWriteBatch();
            batch->Put(Key(name), MakeTuple(value));
            store->Commit(batch);
        });
    }

    std::uint64_t Apply(std::vector<RawRecord> records, const VersionVector& updateTime)
    {
        // The store receives only a pointer to this local iterator. That works because OnOwner
        // does not return before the apply has ended.
        V3::RawRecordListIterator updates(std::move(records));
        return OnOwner([&] { return store->ApplyUpdates(&updates, updateTime, VersionVector()); });
    }

    // The live value of the key as text, "-" when it has none.
    std::string Value(const std::string& name)
    {
        // Reads the underlying key store directly, past the VersionedKeyStore. Changes still
        // waiting in an uncommitted batch therefore do not show, which the conflict and failure
        // tests depend on.
        const auto live = V3::ReadLiveRecord(*rig.store, Key(name));
        return live ? ConstTuple(live->value).Get(0).TextAsString() : "-";
    }

    // Hears only of changes made after this call, so tests that want to leave their setup out
    // register the observer after it.
    ActorRef AddObserver(std::function<bool(const ConstTuple&)> filter)
    {
        ActorRef observer = system.CreateActorOf(
            system.GetDefaultDispatcher(), "Observer" + std::to_string(actors.size()),
            [] { return std::make_unique<RecordingMetaStoreObserver>(); });
        system.RunUntilIdle();
        actors.push_back(observer);
        store->RegisterObserver(filter, observer, MetaStoreObservable::Scope::AllKeys);
        return observer;
    }

    // Every transaction the observer was told of as "kind:key" texts, an old value after "<".
    Calls CallsOf(const ActorRef& observer)
    {
        // Lets notifications still in the queue arrive before the list is read. The list is not
        // cleared, so a later call returns the earlier transactions too.
        system.RunUntilIdle();
        return UpdateTexts(ActorsTest::RunInActor<RecordingMetaStoreObserver>(
            system, observer, [](RecordingMetaStoreObserver& actor) { return actor.received; }));
    }

    // Registration order matters, because strategies are asked in that order until one answers. An
    // empty filter lets a strategy take part in conflicts on any key.
    ActorRef AddStrategy(const std::string& name, std::vector<TransactionUpdates> answer,
                         std::function<bool(const ConstTuple&)> filter = {},
                         std::function<std::string()> probe = {})
    {
        ActorRef strategy =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, name, answer, probe] {
                auto actor = std::make_unique<ScriptedStrategy>();
                actor->name = name;
                actor->journal = journal;
                actor->answer = answer;
                actor->probe = probe;
                return actor;
            });
        system.RunUntilIdle();
        actors.push_back(strategy);
        store->RegisterResolutionStrategy(filter, strategy);
        return strategy;
    }

    // Declared first and so destroyed last, after the actor references and the store that depend
    // on it.
    TestActorSystem system;
    ActorRef owner;
    std::vector<ActorRef> actors;
    // One list for all strategies, so the order of its entries shows who was asked before whom,
    // and a missing name shows who was not asked.
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    std::unique_ptr<VersionedKeyStore> store;
};

// Uses up the iterator and keeps its order, so comparing the result checks the order of the
// records as well as their presence.
std::vector<std::string> KeysOf(TupleIterator& iterator)
{
    std::vector<std::string> keys;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        keys.push_back(V3::GetRecordUserKey(iterator.GetKey()).Get(0).TextAsString());
    }
    return keys;
}

// One fetch window and its expected outcome. FetchUpdates takes start and end by pointer and
// writes to both, hence the separate "after" values.
struct FetchRow
{
    const char* name;
    VersionVector start;
    VersionVector end;
    std::vector<std::string> keys;
    VersionVector startAfter;
    VersionVector endAfter;
};

// The store holds a, b, c by node 5 (5:1..5:3) and d, e by itself (7:1, 7:2).
const VersionVector Held{V(5, 3), V(7, 2)};

// Start is exclusive and end inclusive for each node: from 5:1 the fetch begins with b (5:2), and
// an end of {5:2, 7:1} yields a, b and d. An end limits the fetch only if it lies below the sync
// time as a whole. {5:9, 7:1} is above it for node 5, so e (7:2) is returned too, start moves to
// Held and end stays as given. An end holding only zero counters acts like an empty one. A start
// beyond the sync time is brought back to it, from 7:9 to 7:2.
std::vector<FetchRow> FetchRows()
{
    return {
        {"EverythingUpToTheSyncTime", {}, {}, {"a", "b", "c", "d", "e"}, Held, Held},
        {"StartCoveringTheSyncTime", Held, {}, {}, Held, Held},
        {"StartBeyondTheSyncTime", {V(5, 3), V(7, 9)}, {}, {}, Held, Held},
        {"FromAStart", {V(5, 1)}, {}, {"b", "c", "d", "e"}, Held, Held},
        {"EndStrictlyBelow",
         {},
         {V(5, 2), V(7, 1)},
         {"a", "b", "d"},
         {V(5, 2), V(7, 1)},
         {V(5, 2), V(7, 1)}},
        {"EndAboveForOneNode",
         {},
         {V(5, 9), V(7, 1)},
         {"a", "b", "c", "d", "e"},
         Held,
         {V(5, 9), V(7, 1)}},
        {"EndWithOnlyZeroCounters", {V(5, 2)}, {V(5, 0)}, {"c", "d", "e"}, Held, Held},
    };
}

TEST_F(UpdateExchangeTest, FetchWindows)
{
    MakeStore(7);
    Apply({Live("a", V(5, 1), "1"), Live("b", V(5, 2), "2"), Live("c", V(5, 3), "3")},
          VersionVector{V(5, 3)});
    Commit("d", "4");
    Commit("e", "5");
    // The rows are written against exactly this state, so a different setup would make their
    // results meaningless.
    ASSERT_EQ(store->GetSyncTime(), Held);
    for (const FetchRow& row : FetchRows())
    {
        SCOPED_TRACE(row.name);
        // Copies, because the fetch overwrites them.
        VersionVector start = row.start;
        VersionVector end = row.end;
        // An arbitrary starting value, so that any write to it by the fetch would show.
        VersionVector gcTime{V(1, 1)};
        auto fetched = OnOwner([&] { return store->FetchUpdates(&start, &end, 0, &gcTime, {}); });
        EXPECT_EQ(KeysOf(*fetched), row.keys);
        EXPECT_FALSE(fetched->HasMore());
        EXPECT_EQ(start, row.startAfter);
        EXPECT_EQ(end, row.endAfter);
        // The client collector keeps no GC time.
        EXPECT_EQ(gcTime, (VersionVector{V(1, 1)}));
    }
}

TEST_F(UpdateExchangeTest, ABudgetStoppedFetchResumesWithoutGapOrDuplicate)
{
    MakeStore(7, [](V3::VersionedKeyStoreParams& params) {
        params.skippedKeyPrefixes = {MakeTuple(std::uint8_t{1}, Key("skipped"))};
    });
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i)
    {
        const std::string name = "k" + std::to_string(10 + i);
        Commit(name, std::string(20, 'v'));
        expected.push_back(name);
    }
    // This commit takes version 7:13 but its key is not expected in any fetch. The final check on
    // start proves that skipping the key does not hold the window back.
    Commit("skipped", "x");
    // One transaction of three keys is never split by the budget.
    OnOwner([&] {
        auto batch = store->CreateWriteBatch();
        for (const char* name : {"t1", "t2", "t3"})
        {
            batch->Put(Key(name), MakeTuple(std::string(20, 'v')));
        }
        store->Commit(batch);
    });
    expected.insert(expected.end(), {"t1", "t2", "t3"});

    VersionVector start;
    std::vector<std::string> fetched;
    int fetches = 0;
    for (bool more = true; more; ++fetches)
    {
        // Ends the test if the fetches stop making progress, instead of looping forever.
        ASSERT_LT(fetches, 50);
        // A fresh, empty end for each round. The fetch fills it in, and reusing it would cap the
        // next window at the previous one.
        VersionVector end;
        const VersionVector before = start;
        auto batch = OnOwner([&] { return store->FetchUpdates(&start, &end, 100, nullptr, {}); });
        const std::vector<std::string> keys = KeysOf(*batch);
        more = batch->HasMore();
        fetched.insert(fetched.end(), keys.begin(), keys.end());
        // A fetch that stops early must return something and move start forward, or the caller
        // would repeat the same request endlessly.
        if (more)
        {
            EXPECT_FALSE(keys.empty());
            EXPECT_TRUE(before < start);
        }
    }
    // Shows that the budget of 100 really cut the work up. A single unlimited fetch would also
    // satisfy the two checks below.
    EXPECT_GT(fetches, 3);
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(start, store->GetSyncTime());
}

// A clock that moves on by one millisecond at every reading.
class SteppingClock : public MonotonicClockBase
{
public:
    // Counts in microseconds, so the 3 ms threshold in the test below is used up once the readings
    // have advanced by 3000, that is after three more of them.
    std::int64_t Now() override { return now += 1000; }
    std::int64_t GetSyncTime() override { return 0; }
    void SetSyncTime(std::int64_t) override {}

private:
    std::int64_t now = 0;
};

TEST_F(UpdateExchangeTest, AFetchStoppedByItsTimeBudgetResumesWhereItStopped)
{
    MakeStore(
        7, [](V3::VersionedKeyStoreParams& params) { params.fetchTimeThresholdMs = 3; },
        std::make_unique<SteppingClock>());
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i)
    {
        expected.push_back("k" + std::to_string(i));
        Commit(expected.back(), "v");
    }
    VersionVector start;
    std::vector<std::string> fetched;
    std::size_t stopped = 0;
    for (bool more = true; more;)
    {
        ASSERT_LT(stopped, 20u);
        VersionVector end;
        // The size budget is 0, which sets no limit, so only the time threshold can end this fetch
        // early.
        auto batch = OnOwner([&] { return store->FetchUpdates(&start, &end, 0, nullptr, {}); });
        const std::vector<std::string> keys = KeysOf(*batch);
        fetched.insert(fetched.end(), keys.begin(), keys.end());
        more = batch->HasMore();
        stopped += more ? 1 : 0;
    }
    // A budget read in the wrong unit would never run out within eight transactions.
    EXPECT_GE(stopped, 1u);
    EXPECT_EQ(fetched, expected);
}

TEST_F(UpdateExchangeTest, MissingArgumentsAreRefusedClearly)
{
    MakeStore(7);
    VersionVector time;
    const std::vector<std::function<void()>> calls = {
        [&] { store->FetchUpdates(nullptr, &time, 0, nullptr, {}); },
        [&] { store->FetchUpdates(&time, nullptr, 0, nullptr, {}); },
        [&] { store->ApplyUpdates(nullptr, time, time); },
        [&] { store->FetchRanges({}, nullptr, {}); },
        [&] { store->ApplyRanges(nullptr, time); },
        [&] { store->ApplyFullSyncUpdates(nullptr, time, Version(), time, nullptr); },
    };
    for (const auto& call : calls)
    {
        EXPECT_THROW(OnOwner(call), InvalidArgumentException);
    }
    // None of the refused calls left a trace in the sync time.
    EXPECT_EQ(store->GetSyncTime(), VersionVector());
}

TEST_F(UpdateExchangeTest, ObserversHearOneCallPerAppliedTransactionAndNothingOfAbsentDeletes)
{
    MakeStore(7);
    const ActorRef all = AddObserver(Everything);
    const ActorRef onlyB =
        AddObserver([](const ConstTuple& key) { return key.Get(0).TextAsString() == "b"; });
    // Four transactions arrive. 5:1 holds two keys and makes one call, 5:2 deletes a key the store
    // lacks and makes none, and 5:3 and 5:4 make one each. In the expected texts 1 is a put and 2
    // a deletion. The observer of b hears of 5:1 with a left out.
    const std::uint64_t count =
        Apply({Live("a", V(5, 1), "1"), Live("b", V(5, 1), "2"), Deleted("absent", V(5, 2)),
               Deleted("a", V(5, 3)), Live("b", V(5, 4), "3")},
              VersionVector{V(5, 4)});

    EXPECT_EQ(CallsOf(all), (Calls{{"1:a", "1:b"}, {"2:a<1"}, {"1:b<2"}}));
    EXPECT_EQ(CallsOf(onlyB), (Calls{{"1:b"}, {"1:b<2"}}));
    // A client keeps no deletion records: the two deletions are applied, not written.
    EXPECT_EQ(count, 3u);
    // The count of 3 above comes from the live records a, b and b again: a write replaced later in
    // the same apply still counts.
    EXPECT_EQ(Value("a"), "-");
    EXPECT_EQ(Value("b"), "3");
    EXPECT_EQ(store->GetSyncTime(), VersionVector{V(5, 4)});
}

TEST_F(UpdateExchangeTest, TwoWritesOfOneKeyInOneBatchLeaveOneRecord)
{
    // Without the client collector the deletion records stay and show the replacement too.
    for (const std::int32_t gcKind : {1, 0})
    {
        SCOPED_TRACE(gcKind);
        rig.Reset();
        MakeStore(7, [gcKind](V3::VersionedKeyStoreParams& params) { params.gcKind = gcKind; });
        // The second write of k and the last deletion of j follow earlier records in the same
        // apply, so what they replace may still be pending in the batch. Of j's put and two
        // deletions just one deletion record may remain, and with the client collector none.
        Apply({Live("k", V(5, 1), "1"), Live("k", V(5, 2), "2"), Deleted("j", V(5, 3)),
               Live("j", V(5, 4), "3"), Deleted("j", V(5, 5))},
              VersionVector{V(5, 5)});
        EXPECT_EQ(Value("k"), "2");
        EXPECT_EQ(Value("j"), "-");
        EXPECT_EQ(rig.Keys(RecordKind::Live).size(), 1u);
        EXPECT_EQ(rig.Keys(RecordKind::Deleted).size(), gcKind == 1 ? 0u : 1u);
        EXPECT_TRUE(rig.FindProblems().empty());
    }
}

TEST_F(UpdateExchangeTest, AConflictCommitsThePendingBatchFirstAndTheFirstAnswerWins)
{
    MakeStore(7);
    Commit("k", "ours");
    const ActorRef observer = AddObserver(Everything);
    AddStrategy("Other", {{PutUpdate("k", "never")}},
                [](const ConstTuple& key) { return key.Get(0).TextAsString() == "x"; });
    AddStrategy("Empty", {});
    // Reading "a" as 1 here proves that the records before the conflict were already committed
    // when the strategy was asked.
    AddStrategy("Winner", {{PutUpdate("k", "resolved")}, {PutUpdate("r", "extra")}}, {},
                [this] { return "a=" + Value("a"); });
    AddStrategy("Late", {{PutUpdate("k", "late")}});

    const std::uint64_t count =
        Apply({Live("a", V(5, 1), "1"), Live("k", V(5, 2), "theirs"), Live("c", V(5, 3), "3")},
              VersionVector{V(5, 3)});

    // "Other" is filtered out because it only covers x, "Empty" gives no answer, "Winner" settles
    // the conflict, and "Late" is therefore not asked.
    EXPECT_EQ(*journal, (std::vector<std::string>{"Empty", "Winner a=1"}));
    EXPECT_EQ(Value("k"), "resolved");
    EXPECT_EQ(Value("r"), "extra");
    EXPECT_EQ(Value("c"), "3");
    // The resolution is committed as two new local transactions.
    EXPECT_EQ(store->GetKeyVersion(Key("k")), V(7, 2));
    EXPECT_EQ(store->GetKeyVersion(Key("r")), V(7, 3));
    // 5:2 counts as seen although the peer's value was not kept. Otherwise the same conflict would
    // come back with the next fetch.
    EXPECT_EQ(store->GetSyncTime(), (VersionVector{V(5, 3), V(7, 3)}));
    // The four writes are a, k, r and c. The two resolution transactions have separate versions,
    // yet observers hear of them in a single call.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(CallsOf(observer), (Calls{{"1:a"}, {"1:k<ours", "1:r"}, {"1:c"}}));
}

TEST_F(UpdateExchangeTest, AnUnsettledConflictIsRejectedAndKeepsWhatWasCommittedBefore)
{
    LogCapture capture("VersionedKeyStore", LogLevel::Debug);
    MakeStore(7, [](V3::VersionedKeyStoreParams& params) { params.rejectUnresolvedConflicts = 1; });
    Commit("k", "ours");
    const ActorRef observer = AddObserver(Everything);
    AddStrategy("Empty", {});
    std::vector<RawRecord> records = {Live("a", V(5, 1), "1"), Live("k", V(5, 2), "theirs"),
                                      Live("c", V(5, 3), "3")};
    V3::RawRecordListIterator updates(std::move(records));

    const std::string message = ThrownMessage<ConflictException>([&] {
        OnOwner([&] { return store->ApplyUpdates(&updates, VersionVector{V(5, 3)}, {}); });
    });

    EXPECT_EQ(message, "Conflict resolution rejected!");
    EXPECT_EQ(*journal, std::vector<std::string>{"Empty"});
    EXPECT_EQ(Value("a"), "1");
    EXPECT_EQ(Value("k"), "ours");
    EXPECT_EQ(Value("c"), "-");
    // The sync time stops at 5:1, just before the conflicting transaction, so 5:2 and 5:3 are
    // still due from the peer.
    EXPECT_EQ(store->GetSyncTime(), (VersionVector{V(5, 1), V(7, 1)}));
    EXPECT_EQ(CallsOf(observer), (Calls{{"1:a"}}));
    // The conflict's lines name values by their size only.
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "ourSide=KeyValueUpdate2(PUT, (\"k\"), "));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // The closing quote makes the search match a value printed as text, in the way the key
        // appears as ("k") above.
        EXPECT_EQ(record.text.find("theirs\""), std::string::npos) << record.text;
    }
}

TEST_F(UpdateExchangeTest, WithoutStrategiesTheDefaultRuleSettlesTheConflict)
{
    MakeStore(7);
    Commit("k", "ours");
    // Node 9 wrote later in Version order than our node 7: theirs wins.
    Apply({Live("k", V(9, 1), "theirs"), Live("j", V(9, 1), "x")}, VersionVector{V(9, 1)});
    EXPECT_EQ(Value("k"), "theirs");
    EXPECT_EQ(Value("j"), "x");
    // The winning value is stored as a new local transaction, so k moves from 7:1 to 7:2 instead
    // of taking 9:1, while the sync time records both.
    EXPECT_EQ(store->GetKeyVersion(Key("k")), V(7, 2));
    EXPECT_EQ(store->GetSyncTime(), (VersionVector{V(7, 2), V(9, 1)}));
}

TEST_F(UpdateExchangeTest, ARefusedRecordFailsTheApplyAndDropsTheUncommittedBatch)
{
    MakeStore(7);
    Commit("held", "1");
    const ActorRef observer = AddObserver(Everything);
    // The key belongs to the store's own bookkeeping, so it is not a record a peer may send.
    // Placed last, it is met when a, b and c are already pending.
    RawRecord syncTimeRecord{V3::KeySpaceMeta::MakeSyncTimeKey(), Tuple()};
    std::vector<RawRecord> records = {Live("a", V(5, 1), "1"), Live("b", V(5, 2), "2"),
                                      Live("c", V(5, 3), "3"), syncTimeRecord};
    V3::RawRecordListIterator updates(std::move(records));

    EXPECT_THROW(OnOwner([&] { return store->ApplyUpdates(&updates, VersionVector{V(5, 3)}, {}); }),
                 InvalidArgumentException);

    EXPECT_EQ(Value("a"), "-");
    EXPECT_EQ(Value("b"), "-");
    EXPECT_EQ(store->GetSyncTime(), VersionVector{V(7, 1)});
    // Observers hear of nothing, since the records they would be told of were never committed.
    EXPECT_TRUE(CallsOf(observer).empty());
    // The store goes on: the same updates without the stray record apply.
    Apply({Live("a", V(5, 1), "1")}, VersionVector{V(5, 1)});
    EXPECT_EQ(Value("a"), "1");
}

TEST_F(UpdateExchangeTest, ALocalCommitDuringTheYieldKeepsItsVersion)
{
    MakeStore(7, [](V3::VersionedKeyStoreParams& params) { params.maxApplyBatchOps = 2; });
    std::vector<RawRecord> records;
    for (std::uint64_t i = 1; i <= 4; ++i)
    {
        records.push_back(Live("r" + std::to_string(i), V(5, i), "x"));
    }
    V3::RawRecordListIterator updates(std::move(records));
    // Both scripts are queued before the system runs. OnOwner would drain the queue and finish the
    // apply before the commit was even sent.
    auto applied = ActorsTest::SendScript(
        owner, [&] { return store->ApplyUpdates(&updates, VersionVector{V(5, 4)}, {}); });
    VersionVector seenByCommit;
    auto committed = ActorsTest::SendScript(owner, [&] {
        seenByCommit = store->GetSyncTime();
        auto batch = store->CreateWriteBatch();
        batch->Put(Key("local"), MakeTuple("mine"s));
        store->Commit(batch);
    });
    system.RunUntilIdle();
    EXPECT_EQ(applied.get(), 4u);
    committed.get();

    // The commit ran between two batches of the apply.
    EXPECT_EQ(seenByCommit, VersionVector{V(5, 1)});
    EXPECT_EQ(store->GetKeyVersion(Key("local")), V(7, 1));
    // The later batches of the apply must build on the sync time as the commit left it. Writing
    // back one taken before the yield would lose 7:1, and the next local commit would then use
    // that version a second time.
    EXPECT_EQ(store->GetSyncTime(), (VersionVector{V(5, 4), V(7, 1)}));
    Commit("next", "x");
    EXPECT_EQ(store->GetKeyVersion(Key("next")), V(7, 2));
}

TEST_F(UpdateExchangeTest, ApplyRangesNeverMovesTheSyncTime)
{
    LogCapture capture("VersionedKeyStore", LogLevel::Warning);
    MakeStore(7);
    Commit("mine", "local");
    const ActorRef observer = AddObserver(Everything);
    std::vector<RawRecord> records = {Live("a", V(5, 2), "1"), Live("mine", V(5, 3), "theirs")};
    V3::RawRecordListIterator pairs(std::move(records));

    // The peer's time says it has seen node 7 only up to 0, while our "mine" is 7:1, so its record
    // for that key must not overwrite ours.
    OnOwner([&] { store->ApplyRanges(&pairs, VersionVector{V(5, 9), V(7, 0)}); });

    EXPECT_EQ(Value("a"), "1");
    // The peer had not seen our change: the range record is skipped, and nobody hears of it.
    EXPECT_EQ(Value("mine"), "local");
    EXPECT_EQ(CallsOf(observer), (Calls{{"1:a"}}));
    // Ranges cover only some of the keys. Moving on to the peer's 5:9 would mark node 5's changes
    // outside them as seen, and later fetches would leave them out.
    EXPECT_EQ(store->GetSyncTime(), VersionVector{V(7, 1)});
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Remote has more recent value"));

    V3::RawRecordListIterator again({Live("b", V(5, 4), "2")});
    // Now the peer claims 7:4 while this node has only reached 7:1. That is logged as a warning,
    // but the record is still applied.
    OnOwner([&] { store->ApplyRanges(&again, VersionVector{V(5, 9), V(7, 4)}); });
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Remote has more recent value of our version (4) than us (1)"));
    EXPECT_EQ(Value("b"), "2");
    EXPECT_EQ(store->GetSyncTime(), VersionVector{V(7, 1)});
}

TEST_F(UpdateExchangeTest, FetchRangesListsTheLiveRecordsOfEachRange)
{
    MakeStore(7, [](V3::VersionedKeyStoreParams& params) {
        params.skippedKeyPrefixes = {MakeTuple(std::uint8_t{1}, Key("b2"))};
        params.skippedKeyPrefixesAlt = {MakeTuple(std::uint8_t{1}, Key("a1"))};
    });
    for (const char* name : {"a1", "a2", "b1", "b2", "c1"})
    {
        Commit(name, "v");
    }
    OnOwner([&] {
        auto batch = store->CreateWriteBatch();
        batch->Delete(Key("a2"));
        store->Commit(batch);
    });
    // Deliberately not in key order: the result follows the order of the ranges, so b1 comes
    // before a1.
    const std::vector<TupleRange> ranges = {TupleRange(Key("b"), Key("b9")),
                                            TupleRange(Key("a"), Key("a9"))};
    for (const bool alt : {false, true})
    {
        SCOPED_TRACE(alt);
        VersionVector syncTime;
        V3::FetchRangesOptions options;
        options.useAltSkippedPrefixes = alt;
        auto fetched = OnOwner([&] { return store->FetchRanges(ranges, &syncTime, options); });
        // The alternative prefixes add to the regular ones: with them a1 disappears, and b2
        // remains hidden in both rounds. a2 is missing because it was deleted, and c1 lies outside
        // both ranges.
        EXPECT_EQ(KeysOf(*fetched),
                  alt ? (std::vector<std::string>{"b1"}) : (std::vector<std::string>{"b1", "a1"}));
        // Five puts and one deletion make 7:6. The time covers the whole store, including changes
        // that the ranges or prefixes leave out.
        EXPECT_EQ(syncTime, VersionVector{V(7, 6)});
        EXPECT_FALSE(fetched->HasMore());
    }
}

TEST_F(UpdateExchangeTest, AFullSyncBatchTellsTheObserversOfEveryLocalDeletion)
{
    MakeStore(7);
    Apply({Live("a", V(5, 1), "1"), Live("b", V(5, 2), "2"), Live("c", V(5, 3), "3")},
          VersionVector{V(5, 3)});
    const ActorRef all = AddObserver(Everything);
    const ActorRef onlyA =
        AddObserver([](const ConstTuple& key) { return key.Get(0).TextAsString() == "a"; });
    // The hub holds a and c; its last batch (update time at the limit) lets b go.
    V3::RawRecordListIterator hubKeys({Live("a", V(5, 1), ""), Live("c", V(5, 3), "")});
    V3::FullSyncStats stats;
    const VersionVector limit{V(5, 3)};

    // The hub's list names a and c with the versions held here, so both stay untouched. b lies
    // between them and is not listed, which is what marks it as deleted.
    OnOwner([&] { return store->ApplyFullSyncUpdates(&hubKeys, limit, Version(), limit, &stats); });

    EXPECT_EQ(Value("a"), "1");
    EXPECT_EQ(Value("b"), "-");
    EXPECT_EQ(Value("c"), "3");
    EXPECT_EQ(stats.deletedKeys, 1u);
    // The deletion carries the old value "2". The unchanged a and c cause no calls, so the
    // observer of a hears nothing.
    EXPECT_EQ(CallsOf(all), (Calls{{"2:b<2"}}));
    EXPECT_TRUE(CallsOf(onlyA).empty());
}

} // namespace UpdateExchangeTestLocal
