/*
 * Runs a MetaStoreActor over a real chain of store stages and checks what reaches the stages and
 * what comes back to the caller. Most tests share a fixture: a call is sent as a message, the
 * single-threaded actor system runs until idle, and the answer or exception is then read from a
 * future. A probe stage on top writes the calls it gets to a log, which tests clear before the
 * step they check. The remaining tests build their own stores to cover failed or absent starts, a
 * backup on disk, and a stop during a running backup, the last with a real dispatcher.
 */
#include "MetaStore/MetaStore/MetaStoreActor.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/Setting.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/ScopedDebugWaitSleep.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BlockingTupleKeyStore.h"
#include "MetaStore/Common/ConflictResolver.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStoreActorTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/RecordingMetaStoreObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreActorTestLocal {

using MetaStoreActorTest::ProbeStage;

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

// Reads back what T made. It looks at the first element alone, so any further elements of a tuple
// play no part in a comparison.
std::string Text(const ConstTuple& tuple)
{
    return tuple.Get(0).TextAsString();
}

// Every key of a copy, in order.
std::vector<std::string> Keys(TupleIterator& iterator)
{
    std::vector<std::string> keys;
    // Walks on from where the iterator stands and leaves it past the last pair, so a test that
    // also wants values must read them first.
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        keys.push_back(Text(iterator.GetKey()));
    }
    return keys;
}

// Runs the actor over the store; the builder owns the store until the actor takes it.
ActorRef StartActor(ActorSystem& system, std::unique_ptr<MetaStoreInterfaces> store,
                    const std::string& name = "MetaStore")
{
    // The shared holder keeps the lambda copyable, which a captured unique_ptr would not. The
    // builder moves the store out, so it can run once: a second run would pass null, which the
    // actor's constructor rejects with InvalidArgumentException.
    auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(store));
    return system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder] {
        return std::make_unique<MetaStoreActor>(std::move(*holder), nullptr);
    });
}

// Resolves by keeping our updates of every key, read from the conflicts it is given; remembers
// the priority it was asked at. Fails when told to.
class KeepOursStrategy : public CallableActor<ResolutionStrategy>
{
public:
    KeepOursStrategy(bool fail, MessagePriority& askedAt)
        : fail(fail)
        , askedAt(askedAt)
    {}

    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override
    {
        // Noted before the failure below, so that the priority can be checked for a failing
        // strategy too.
        askedAt = GetCurrentPriority();
        if (fail)
        {
            THROW_EXCEPTION(InvalidStateException("strategy failed"));
        }
        // One set of updates comes back, built from the conflicts passed in. The test sees it
        // again as the single entry of the probe's resolution.
        return {conflicts.GetOurUpdates(true)};
    }

    // An empty function: this strategy names no keys of its own to pick out.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override { return {}; }

    bool fail;
    // Refers to a variable of the test, which must outlive any request made to this actor.
    MessagePriority& askedAt;
};

// A real store (the adapter over an in-memory key store, the procedure stage and the probe on
// top) behind the actor, on the test's single-threaded actor system.
class MetaStoreActorFixture : public ::testing::Test
{
protected:
    // Builds the chain from the bottom up: the adapter first, the probe last. Stages are linked
    // once they have all been added, and the store is handed over unopened, because opening it is
    // part of the actor's start.
    MetaStoreActorFixture()
    {
        auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
        store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        store->AddStage(std::make_shared<MetaStoreProcedure>(Logger("MetaStore")));
        auto stage = std::make_shared<ProbeStage>(log);
        // A borrowed pointer, taken before the stage goes to the store. It lets tests set the
        // probe's fields, and is good only as long as the stage lives.
        probe = stage.get();
        store->AddStage(stage);
        store->LinkStages();
        actor = StartActor(system, std::move(store));
        // Lets the start and the work it posts finish, so a test begins with a running actor and
        // with two lines already in the log.
        system.RunUntilIdle();
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, actor, method, std::forward<Args>(args)...);
    }

    // Like Call, but with a chosen message priority, for the test that follows the priority on to
    // a second actor.
    template <typename Method, typename... Args>
    auto CallAt(MessagePriority priority, Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(priority, actor, method, std::forward<Args>(args)...);
        // The call is merely queued until the system runs, so this has to come before get(), which
        // would otherwise wait for an answer that nobody is working on. get() also rethrows what
        // the call threw.
        system.RunUntilIdle();
        return future.get();
    }

    void Put(const std::vector<std::pair<std::string, std::string>>& records)
    {
        // The batch is made by the store through the actor, filled here on the test's side, and
        // goes back in one commit, so the records arrive together.
        auto batch = Call(&TupleKeyStore::CreateWriteBatch);
        for (const auto& [key, value] : records)
        {
            batch->Put(T(key), T(value));
        }
        Call(&TupleKeyStore::Commit, batch);
    }

    // Wide enough for the one-letter keys the tests write. The start belongs to the range: "a" is
    // read back through it.
    static TupleRange All() { return TupleRange(T("a"), T("z")); }

    // Declared before system and so destroyed after it. The probe writes here through a reference,
    // and may still do so while the system is taken down.
    std::vector<std::string> log;
    std::shared_ptr<MemKeyStore> keyStore =
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    ProbeStage* probe = nullptr;
    TestActorSystem system;
    ActorRef actor;
};

TEST_F(MetaStoreActorFixture, StartOpensTheStoreAndPostsASnapshotCleanup)
{
    // No test asked for the cleanup. The start posts it, and the constructor's run until idle lets
    // it happen after the store has opened.
    EXPECT_EQ(log, (std::vector<std::string>{"Open", "CleanupSnapshots"}));
    log.clear();
    system.StopActor(actor, 10);
    EXPECT_EQ(log, std::vector<std::string>{"Close"});
}

// A table of calls, one row for each served operation. A row makes its call through the actor,
// checks the answer where the probe gives a telling one, and names the single line the probe must
// have logged. A newly served operation needs a row here and a logging method in the probe.
TEST_F(MetaStoreActorFixture, ForwardsEveryServedCallToTheStore)
{
    // These ranges are used both as arguments and, through ToString, in the expected text, so that
    // a range changed on the way shows up as a different line.
    const BoxedRange fetched = BoxedRange::FromTuples(T("a"), T("c"));
    const TupleRange viewRange(T("v"), T("w"));
    const TupleRange dropped(T("d"), T("e"));
    struct Row
    {
        std::string name;
        std::function<void()> call;
        // What the probe logs; empty when the store answers without a stage.
        std::string logged;
    };
    // Name and logged text differ where the store turns to another stage method: GetPerf arrives
    // as GetGCPerf, GetInfo as GetPinnedRangesCount and OnConfigChanged as OnSettingsChanged.
    // GetKeyStoreStats and Ping reach no stage, so their text is empty.
    const std::vector<Row> rows = {
        {"SetUp",
         [&] {
             // Left at its defaults, so it holds no index builders and the probe logs a count of
             // 0.
             MetaStoreSetupParams params;
             Call(&MetaStoreSetupControl::SetUp, params);
         },
         "SetUp 0"},
        {"FetchData",
         [&] {
             EXPECT_EQ(Call(&SyncStore::FetchData, FetchQuery(fetched)).time.start, Version(1, 1));
         },
         "FetchData " + fetched.ToString()},
        {"ApplyData",
         [&] {
             // The probe logs the counter of the second time, the current one: Version(0, 9) gives
             // the 9 at the end of the expected line. The conflicts flag comes back true even
             // though no strategy is registered and no conflict is set.
             StageKeyRangeData data(fetched, nullptr, Tuple());
             EXPECT_TRUE(
                 Call(&SyncStore::ApplyData, &data, StageStoreTime{Version(), Version(0, 9), 0})
                     .conflicts);
         },
         "ApplyData " + fetched.ToString() + " 9"},
        {"InvokeStageProc",
         [&] {
             EXPECT_EQ(
                 Text(Call(&SyncStore::InvokeStageProc, ProcParams("GetDir", Tuple(), Tuple()))
                          .status),
                 "stage");
         },
         "InvokeStageProc GetDir"},
        {"RegisterResolutionStrategy",
         [&] {
             // The probe hands out 7 for any registration. The filter and the actor are both
             // empty, so later rows have no strategy that could be asked.
             EXPECT_EQ(Call(&ConflictResolvable::RegisterResolutionStrategy,
                            std::function<bool(const ConstTuple&)>(), ActorRef()),
                       7u);
         },
         "RegisterResolutionStrategy"},
        {"DeregisterResolutionStrategy",
         [&] { Call(&ConflictResolvable::DeregisterResolutionStrategy, 7u); },
         "DeregisterResolutionStrategy 7"},
        {"RegisterView",
         [&] {
             // The caller passes a TupleRange and the stage receives a BoxedRange, hence the
             // conversion in the expected text.
             Call(&MetaStoreViewControl::RegisterView, viewRange, MetaStoreKvGeneratorFactory());
         },
         "RegisterView " + BoxedRange::FromTupleRange(viewRange).ToString()},
        {"RegisterIndex",
         [&] { Call(&MetaStoreIndexControl::RegisterIndex, MetaStoreIndexBuilder()); },
         "RegisterIndex"},
        {"GetPerf", [&] { Call(&MetaStoreControlInternal::GetPerf); }, "GetGCPerf"},
        {"GetKeyStoreStats", [&] { Call(&MetaStoreControlInternal::GetKeyStoreStats); }, ""},
        {"GetInfo",
         [&] { EXPECT_EQ(Call(&MetaStoreControlInternal::GetInfo).pinnedRangesCount, 5u); },
         "GetPinnedRangesCount"},
        {"GetIntegrityCheckData",
         [&] {
             EXPECT_EQ(Call(&MetaStoreControlInternal::GetIntegrityCheckData).checkedKeys, 11u);
         },
         "GetIntegrityCheckData"},
        {"FlushAccessTimes", [&] { Call(&MetaStoreControlInternal::FlushAccessTimes); },
         "FlushAccessTimes"},
        {"DropKeys", [&] { Call(&UpgradeProcedure::DropKeys, KeyRangeQuery(dropped)); },
         "DropKeys " + BoxedRange::FromTupleRange(dropped).ToString()},
        {"CreateSnapshot",
         [&] {
             EXPECT_EQ(Call(&SnapshotManagerBase::CreateSnapshot, std::string("s1"))[0].id, 4u);
         },
         "CreateSnapshot s1"},
        {"CreateScheduledSnapshot",
         [&] {
             Call(&SnapshotManagerBase::CreateScheduledSnapshot, std::string("s2"),
                  boost::uuids::uuid());
         },
         "CreateScheduledSnapshot s2"},
        {"DeleteSnapshot", [&] { Call(&SnapshotManagerBase::DeleteSnapshot, 4u); },
         "DeleteSnapshot 4"},
        {"ListSnapshots", [&] { Call(&SnapshotManagerBase::ListSnapshots); }, "ListSnapshots"},
        {"GetSnapshotStats", [&] { Call(&SnapshotManagerBase::GetSnapshotStats); },
         "GetSnapshotStats"},
        {"CleanupSnapshots", [&] { Call(&SnapshotCleanup::CleanupSnapshots); }, "CleanupSnapshots"},
        {"GetPhysicalSnapshotIterator",
         [&] {
             KeyRangeQuery query(All());
             // The snapshot's id is what the probe logs, so the 3 shows that the query kept it on
             // the way. The null iterator must also come back as null.
             query.snapshotId = 3;
             EXPECT_EQ(Call(&SnapshotInternals::GetPhysicalSnapshotIterator, query), nullptr);
         },
         "GetPhysicalSnapshotIterator 3"},
        {"RegisterSnapshotHandler",
         [&] {
             EXPECT_EQ(Call(&SnapshotObservable::RegisterSnapshotHandler,
                            std::shared_ptr<SnapshotObservable::SnapshotHandler>())[0]
                           .id,
                       4u);
         },
         "RegisterSnapshotHandler"},
        {"DeregisterSnapshotHandler",
         [&] {
             Call(&SnapshotObservable::DeregisterSnapshotHandler,
                  std::shared_ptr<SnapshotObservable::SnapshotHandler>());
         },
         "DeregisterSnapshotHandler"},
        {"OnSnapshotChanged",
         [&] {
             SnapshotObservable::SnapshotEntry entry;
             entry.id = 4;
             // Logged as a number: id 4 and true give "4 1".
             entry.synced = true;
             Call(&SnapshotObserver::OnSnapshotChanged, entry);
         },
         "OnSnapshotChanged 4 1"},
        {"PerformGC", [&] { EXPECT_TRUE(Call(&MetaStoreGCControl::PerformGC, 42u)); },
         "PerformGC 42"},
        {"GetGCPerf", [&] { EXPECT_EQ(Call(&MetaStoreGCControl::GetGCPerf).deleted, 3u); },
         "GetGCPerf"},
        {"GetModTime", [&] { EXPECT_EQ(Call(&MetaStoreModTime::GetModTime), Version(1, 12)); },
         "GetModTime"},
        {"GetSynchronizerTime",
         [&] { EXPECT_EQ(Call(&MetaStoreSynchronizerTime::GetSynchronizerTime), Version(1, 10)); },
         "GetSynchronizerTime"},
        {"GetHubTimeLocal",
         [&] { EXPECT_EQ(Call(&MetaStoreSynchronizerTime::GetHubTimeLocal), Version(1, 11)); },
         "GetHubTimeLocal"},
        {"SetFirstLoadValue", [&] { Call(&MetaStoreLoadAdapter::SetFirstLoadValue, 1.5f); },
         "SetFirstLoadValue 1.5"},
        {"SetSecondLoadValue", [&] { Call(&MetaStoreLoadAdapter::SetSecondLoadValue, 2.5f); },
         "SetSecondLoadValue 2.5"},
        {"ResetLoadValues", [&] { Call(&MetaStoreLoadAdapter::ResetLoadValues); },
         "ResetLoadValues"},
        {"Ping", [&] { Call(&MetaStorePing::Ping); }, ""},
        {"OnConfigChanged",
         [&] { Call(&Config::ConfigObserver::OnConfigChanged, Config::SettingList()); },
         "OnSettingsChanged 0"},
    };
    // The rows run one after another on the same actor and store, so what one row registers is
    // still there for the next.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Drops the lines of the start or of the row before. The comparison below is exact, so it
        // also catches a call that reaches the stage twice or brings another one along.
        log.clear();
        row.call();
        EXPECT_EQ(log, row.logged.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{row.logged});
    }
}

TEST_F(MetaStoreActorFixture, WritesReadsAndProceduresGoThroughTheStore)
{
    Put({{"a", "1"}, {"b", "2"}});
    Call(&TupleKeyStore::Flush);
    auto copy = Call(&TupleKeyStore::GetIterator, KeyRangeQuery(All()));
    EXPECT_EQ(Keys(*copy), (std::vector<std::string>{"a", "b"}));

    // Runs inside the store and reads through its context. The first pair of the range is "a", so
    // the result is its value, "1". It reads without checking for a pair, relying on the records
    // put above.
    const MetaStoreProcDefinition answer = [](MetaStoreProcContext* context, const ProcParams&) {
        auto records = context->GetIterator(KeyRangeQuery(All()));
        context->SetResult(records->GetValue());
    };
    // RegisterProcedure is overloaded, and a template cannot deduce its parameter from an
    // overloaded name, so the cast picks the version that takes a name and a definition.
    Call(static_cast<void (MetaStoreProcControl::*)(const std::string&,
                                                    const MetaStoreProcDefinition&)>(
             &MetaStoreProcControl::RegisterProcedure),
         std::string("First"), answer);
    EXPECT_EQ(Text(Call(&MetaStoreBase::InvokeProc, ProcParams("First", Tuple(), Tuple())).result),
              "1");
    // An unknown name is an exception and not an empty result, and it has to cross from the actor
    // to the caller.
    EXPECT_THROW(Call(&MetaStoreBase::InvokeProc, ProcParams("Unknown", Tuple(), Tuple())),
                 NotImplementedException);
}

TEST_F(MetaStoreActorFixture, CallsFromAnActorFiberAwaitTheAnswer)
{
    Put({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    std::vector<std::string> keys;
    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller", [this, &keys] {
        // The script runs as the caller actor's own work. Both actors share one thread, so the
        // wait for the answer must let the store's actor run; a wait that held the thread would
        // never end.
        return std::make_unique<ScriptedActor>([this, &keys](ResumableActor& self) {
            auto copy =
                self.AwaitCall(0, actor, &TupleKeyStore::GetIterator, KeyRangeQuery(All(), 2));
            keys = Keys(*copy);
            // Asked after Keys has walked to the end: HasMore tells whether the range holds pairs
            // beyond the copy, not where the iterator stands. With three records and a limit of 2,
            // "c" is left over.
            keys.push_back(copy->HasMore() ? "more" : "end");
        });
    });
    system.RunUntilIdle();
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "more"}));
}

TEST_F(MetaStoreActorFixture, TheCopyKeepsWhatTheStoreHeldWhenItWasMade)
{
    Put({{"a", "1"}, {"b", "2"}});
    auto copy = Call(&TupleKeyStore::GetIterator, KeyRangeQuery(All()));
    // This commit comes after the copy was made. It removes one copied key and overwrites the
    // other, so an iterator reading the live store would fail both checks below.
    auto batch = Call(&TupleKeyStore::CreateWriteBatch);
    batch->Delete(T("a"));
    batch->Put(T("b"), T("changed"));
    Call(&TupleKeyStore::Commit, batch);
    ASSERT_TRUE(copy->IsValid());
    EXPECT_EQ(Text(copy->GetKey()), "a");
    copy->MoveNext();
    // The old value, not "changed".
    EXPECT_EQ(Text(copy->GetValue()), "2");
}

TEST_F(MetaStoreActorFixture, TheCopyKeepsTheQuerysLimitsButForAnOversizedFirstPair)
{
    Put({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    // The size of one pair, key plus value. The four records all have one-letter keys and values,
    // so the limits below can be given as multiples of it.
    const std::uint64_t pair = T("a").GetSize() + T("1").GetSize();
    const std::uint64_t unlimited = KeyRangeQuery::Unlimited;
    struct Case
    {
        std::string name;
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        std::vector<std::string> keys;
        bool hasMore;
    };
    // With a pair of size p, a limit of 2p takes "a" and "b" and stops, as "c" would make 3p. At
    // 2p - 1 "b" no longer fits and "a" stays alone. At p - 1 not even "a" fits, yet it is
    // returned. A key limit of 0 makes no such exception. hasMore is false just where all four
    // keys came back.
    const std::vector<Case> cases = {
        {"no keys", 0, unlimited, {}, true},
        // Alone, so that a caller paging from its last key moves on.
        {"first pair above the size limit", unlimited, pair - 1, {"a"}, true},
        {"size limit exactly at two pairs", unlimited, 2 * pair, {"a", "b"}, true},
        {"size limit one byte short of two pairs", unlimited, 2 * pair - 1, {"a"}, true},
        {"size limit exactly at every pair", unlimited, 4 * pair, {"a", "b", "c", "d"}, false},
        {"key limit below the count", 3, unlimited, {"a", "b", "c"}, true},
        {"key limit exactly the count", 4, unlimited, {"a", "b", "c", "d"}, false},
        {"no limits", unlimited, unlimited, {"a", "b", "c", "d"}, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The key limit goes in through the constructor, while the size limit is a field set
        // afterwards.
        KeyRangeQuery query(All(), test.maxKeys);
        query.maxSize = test.maxSize;
        auto copy = Call(&TupleKeyStore::GetIterator, query);
        EXPECT_EQ(copy->HasMore(), test.hasMore);
        EXPECT_EQ(Keys(*copy), test.keys);
    }
}

TEST_F(MetaStoreActorFixture, ObserversRegisteredThroughTheActorHearOfRemoteUpdates)
{
    // Set from within the builder, so it may be read only after the system has run and the
    // observer exists. The actor owns the object; this pointer merely looks at it.
    RecordingMetaStoreObserver* recorder = nullptr;
    ActorRef observer = system.CreateActorOf(system.GetDefaultDispatcher(), "Observer", [&] {
        auto made = std::make_unique<RecordingMetaStoreObserver>();
        recorder = made.get();
        return made;
    });
    system.RunUntilIdle();
    // Lets through the key "a" alone, so that an update of "b" in the same call shows whether the
    // filter is applied.
    const std::function<bool(const ConstTuple&)> onlyA = [](const ConstTuple& key) {
        return Text(key) == "a";
    };
    const std::uint32_t id = Call(&MetaStoreObservable::RegisterObserver, onlyA, observer,
                                  MetaStoreObservable::Scope::AllKeys);
    EXPECT_EQ(id, 1u);

    // Queues one put per key in the probe and then calls ApplyData, during which the probe passes
    // them to the store's notifier. The range data has no content of its own; the updates travel
    // through the probe's field.
    const auto applyRemote = [&](const std::vector<std::string>& keys) {
        for (const std::string& key : keys)
        {
            probe->pendingUpdates.push_back(
                std::make_shared<MetaStoreUpdate>(MetaStoreUpdate::MakePut(
                    BoxedKey(KeySpaces::App, T(key)), BoxedValue::FromValue(T("v")))));
        }
        // Passed by address, which is fine for a local because Call returns after the actor has
        // finished with it.
        StageKeyRangeData data(BoxedRange::FromTuples(T("a"), T("z")), nullptr, Tuple());
        Call(&SyncStore::ApplyData, &data, StageStoreTime());
    };
    applyRemote({"a", "b"});
    // One message holding one update: "b" was applied in the same call but did not pass the
    // filter.
    const std::vector<std::vector<std::string>> toldOfA = {{"1:a"}};
    EXPECT_EQ(UpdateTexts(recorder->received), toldOfA);

    Call(&MetaStoreObservable::DeregisterObserver, id);
    // This key would match the filter, so an unchanged record shows that the deregistration took
    // effect.
    applyRemote({"a"});
    EXPECT_EQ(UpdateTexts(recorder->received), toldOfA);
    // The id is used up by the first deregistration. Using it again is an error, not a quiet
    // no-op.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { Call(&MetaStoreObservable::DeregisterObserver, id); }),
              "Invalid registration id");
}

TEST_F(MetaStoreActorFixture, ConflictsAreResolvedByAskingTheStrategysActor)
{
    ConflictResolver conflicts;
    // One conflicting put, "k" to "ours". That value is what the strategy should send back.
    conflicts.SetOurUpdates({KeyValueUpdate{KeyStoreOperation::Put, T("k"), T("ours"), Version()}});
    // The probe keeps the bare address, so the resolver must outlive the ApplyData calls in the
    // loop.
    probe->conflicts = &conflicts;
    // Both rounds use the same probe, which remembers one strategy: registering the failing one
    // replaces the one before it.
    for (const bool fail : {false, true})
    {
        SCOPED_TRACE(fail ? "failing strategy" : "strategy");
        // Starts at 0, which differs from the 5 used for the call, so a strategy that was never
        // asked fails the last check.
        MessagePriority askedAt = 0;
        ActorRef strategy =
            system.CreateActorOf(system.GetDefaultDispatcher(), fail ? "Failing" : "KeepOurs",
                                 [&] { return std::make_unique<KeepOursStrategy>(fail, askedAt); });
        system.RunUntilIdle();
        Call(&ConflictResolvable::RegisterResolutionStrategy,
             std::function<bool(const ConstTuple&)>(), strategy);
        // The first round leaves an entry here, which would make the failing round's check for
        // emptiness fail.
        probe->resolution.clear();

        StageKeyRangeData data(BoxedRange::FromTuples(T("a"), T("z")), nullptr, Tuple());
        if (fail)
        {
            // The exception goes from the strategy's actor through the probe's request and
            // ApplyData to this caller. It also skips the assignment in the probe, so resolution
            // stays empty.
            EXPECT_EQ(ThrownMessage<InvalidStateException>(
                          [&] { CallAt(5, &SyncStore::ApplyData, &data, StageStoreTime()); }),
                      "strategy failed");
            EXPECT_TRUE(probe->resolution.empty());
        }
        else
        {
            CallAt(5, &SyncStore::ApplyData, &data, StageStoreTime());
            ASSERT_EQ(probe->resolution.size(), 1u);
            ASSERT_EQ(probe->resolution[0].size(), 1u);
            EXPECT_EQ(Text(probe->resolution[0][0].value), "ours");
        }
        // The request to the strategy runs at the priority of the ApplyData that caused it, not at
        // a default one.
        EXPECT_EQ(askedAt, 5);
    }
}

TEST_F(MetaStoreActorFixture, SynchronisationCallsAreTracedAlsoWhenTheyFail)
{
    EventTracer* tracer = EventTracerManager::GetTracer("metastore");
    std::ostringstream discarded;
    // Dump takes the events out of the tracer, so this throws away whatever earlier tests left
    // there. The count of 0 at the end relies on the same effect.
    tracer->Dump(discarded);
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("metastore");

    // Makes the probe throw, so that the END event is checked on the path where FetchData leaves
    // by an exception.
    probe->failFetch = true;
    FetchQuery query(BoxedRange::FromTuples(T("a"), T("c")));
    // 77 here and 78 below mark the two calls. The first is searched for in the dump, together
    // with the range.
    query.traceNumber = 77;
    EXPECT_EQ(ThrownMessage<std::runtime_error>([&] { Call(&SyncStore::FetchData, query); }),
              "fetch failed");
    ProcParams params("GetDir", T("x"), Tuple());
    params.traceNumber = 78;
    Call(&SyncStore::InvokeStageProc, params);
    std::ostringstream dump;
    tracer->Dump(dump);
    const std::string text = dump.str();
    const auto begin = text.find("MetaStoreActor::FetchData BEGIN");
    const auto end = text.find("MetaStoreActor::FetchData END");
    ASSERT_NE(begin, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_LT(begin, end);
    EXPECT_NE(text.find(query.range.ToString()), std::string::npos) << text;
    EXPECT_NE(text.find("77"), std::string::npos) << text;
    // The procedure's name is followed directly by the text of its first tuple, with nothing in
    // between.
    EXPECT_NE(text.find("GetDir" + T("x").ToString()), std::string::npos) << text;
    EXPECT_NE(text.find("MetaStoreActor::InvokeStageProc END"), std::string::npos) << text;

    // Tracing is switched through static calls and so not tied to this fixture; it would go on
    // into later tests. The fetch that follows must leave no event behind.
    EventTracerManager::Disable();
    probe->failFetch = false;
    Call(&SyncStore::FetchData, query);
    EXPECT_EQ(tracer->GetEventCount(), 0u);
}

TEST_F(MetaStoreActorFixture, PingWaitsOnlyWhileItsDebugPointIsArmed)
{
    // Measured with a steady clock, which changes of the system time do not affect.
    const auto timedPing = [&] {
        const auto start = std::chrono::steady_clock::now();
        Call(&MetaStorePing::Ping);
        return std::chrono::steady_clock::now() - start;
    };
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    ScopedDebugWaitSleep wait(std::chrono::milliseconds(300));
    // The two bounds leave a gap: an unarmed ping must stay below 250 ms and an armed one takes at
    // least the 300 ms set above, so a time in between satisfies neither.
    EXPECT_LT(timedPing(), std::chrono::milliseconds(250)); // not armed
    control->Arm("MetaStoreActor.Ping.Delay", "Wait3", 0, 1);
    EXPECT_GE(timedPing(), std::chrono::milliseconds(300));
    // The last ping shows that disarming takes the wait away again, and leaves the point unarmed
    // for other tests.
    control->Disarm("MetaStoreActor.Ping.Delay");
    EXPECT_LT(timedPing(), std::chrono::milliseconds(250));
}

TEST_F(MetaStoreActorFixture, CallsAfterTheStopFailWithoutTouchingTheStore)
{
    system.StopActor(actor, 10);
    // Removes the Close logged by the stop, so any line found at the end would come from the late
    // call.
    log.clear();
    // Sent without an expectation of success: the message is accepted, and the refusal arrives
    // through the future.
    auto future = ActorsTest::SendCall(0, actor, &MetaStoreModTime::GetModTime);
    system.RunUntilIdle();
    EXPECT_THROW(future.get(), ActorStoppedException);
    EXPECT_TRUE(log.empty());
}

TEST(MetaStoreActorLifecycle, AFailedStartLeavesCallsFailing)
{
    TestActorSystem system;
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    // No stage at all: the store cannot open.
    ActorRef actor = StartActor(
        system, std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr)));
    system.RunUntilIdle();
    // A failed open does not escape from RunUntilIdle. It shows up as the actor's state, and calls
    // sent later fail instead of waiting for ever.
    EXPECT_EQ(actor->GetState(), ActorState::Stopped);
    auto future = ActorsTest::SendCall(0, actor, &MetaStoreModTime::GetModTime);
    system.RunUntilIdle();
    EXPECT_THROW(future.get(), ActorStoppedException);
}

// Puts a stand-in store in place when its own store cannot start, as the client actor does.
class FallbackActor : public MetaStoreActor
{
public:
    FallbackActor(std::unique_ptr<MetaStoreInterfaces> store,
                  std::unique_ptr<MetaStoreInterfaces> standIn)
        : MetaStoreActor(std::move(store), nullptr)
        , standIn(std::move(standIn))
    {}

    // Catches the one exception type an unopenable store gives; any other still makes the start
    // fail. Since this returns normally after the swap, the actor counts as started.
    void OnStart() override
    {
        try
        {
            MetaStoreActor::OnStart();
        }
        catch (const InvalidStateException&)
        {
            SetMetaStore(std::move(standIn));
        }
    }

    std::unique_ptr<MetaStoreInterfaces> standIn;
};

TEST(MetaStoreActorLifecycle, AStandInStoreServesCallsAfterAFailedStart)
{
    TestActorSystem system;
    std::vector<std::string> log;
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    auto standIn = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
    standIn->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    standIn->AddStage(std::make_shared<ProbeStage>(log));
    standIn->LinkStages();
    // Opened by the test, because the actor opens just its own store. This adds an Open line to
    // the log before the actor exists.
    standIn->Open();
    auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(standIn));
    // Captures by reference, so keyStore and holder must still be there when the builder runs.
    // Like StartActor's builder, it empties the holder and can serve one actor.
    ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Fallback", [&] {
        // No stage at all: the actor's own store cannot open.
        return std::make_unique<FallbackActor>(
            std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr)),
            std::move(*holder));
    });
    system.RunUntilIdle();
    ASSERT_EQ(actor->GetState(), ActorState::Running);
    EXPECT_EQ(ActorsTest::Call(system, actor, &MetaStoreModTime::GetModTime), Version(1, 12));
    // The start failed before the observer registry was made.
    EXPECT_THROW(ActorsTest::Call(system, actor, &MetaStoreObservable::RegisterObserver,
                                  std::function<bool(const ConstTuple&)>(), ActorRef(),
                                  MetaStoreObservable::Scope::AllKeys),
                 InvalidStateException);
    log.clear();
    system.StopActor(actor, 10);
    EXPECT_EQ(log, std::vector<std::string>{"Close"});
}

TEST(MetaStoreActorLifecycle, AnActorThatNeverStartedHasNoRegistryToDereference)
{
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
    store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    store->LinkStages();
    // Built directly, without an actor system, so the methods below run on the test's own thread
    // and OnStart is never called.
    MetaStoreActor actor(std::move(store), nullptr);
    // The registry is made during the start. Before that, both registering and deregistering must
    // give an exception.
    EXPECT_THROW(actor.RegisterObserver({}, nullptr, MetaStoreObservable::Scope::AllKeys),
                 InvalidStateException);
    EXPECT_THROW(actor.DeregisterObserver(1), InvalidStateException);
    // The store is not open yet: it refuses reads itself.
    EXPECT_THROW(actor.GetIterator(KeyRangeQuery(TupleRange(T("a"), T("z")))),
                 InvalidStateException);
    EXPECT_THROW(actor.Backup("unused"), InvalidStateException);
    EXPECT_THROW(MetaStoreActor(nullptr, nullptr), InvalidArgumentException);
}

TEST(MetaStoreActorBackup, CopiesTheStoreOnLmdb)
{
    // Declared first, so the folder outlives the LMDB stores that have files in it.
    ScopedTempFolder folder;
    const boost::filesystem::path target = folder.Path() / "backup";
    {
        // This scope ends before the backup is opened. The live store and its actor are gone by
        // then, so the records read below come from the copy.
        TestActorSystem system;
        auto keyStore = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        keyStore->Open(folder.Path() / "live", PersistentKeyStore::ResourcePolicy::CleanUp);
        auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
        store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        store->LinkStages();
        ActorRef actor = StartActor(system, std::move(store));
        system.RunUntilIdle();
        auto batch = ActorsTest::Call(system, actor, &TupleKeyStore::CreateWriteBatch);
        batch->Put(T("a"), T("1"));
        batch->Put(T("b"), T("2"));
        ActorsTest::Call(system, actor, &TupleKeyStore::Commit, batch);
        ActorsTest::Call(system, actor, &MetaStoreBackup::Backup, target);
        // A second backup into the same place is refused and reaches the caller.
        EXPECT_THROW(ActorsTest::Call(system, actor, &MetaStoreBackup::Backup, target),
                     InvalidArgumentException);
        // Closes the store before the scope ends, while the actor system is still there to do it.
        system.StopActor(actor, 10);
    }
    auto copied = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    // Keep, where the live store used CleanUp: the files already in this folder are what the test
    // wants to read.
    copied->Open(target, PersistentKeyStore::ResourcePolicy::Keep);
    MetaStore store(ClientMetaStoreParams(copied, 0, nullptr));
    store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), copied, false));
    store.LinkStages();
    // The copy is read through a plain store with no actor to open it, and an unopened store
    // refuses reads.
    store.Open();
    auto records = store.GetIterator(KeyRangeQuery(TupleRange(T("a"), T("z"))));
    EXPECT_EQ(Keys(*records), (std::vector<std::string>{"a", "b"}));
}

// A stage whose backup blocks until the test lets it go, and which remembers whether the store
// was closed under a running backup.
class GateStage : public MetaStoreStage, public MetaStoreBackup, public MetaStoreModTime
{
public:
    GateStage()
        : MetaStoreStage(Logger("MetaStore"), "Gate", 0)
    {}

    void Backup(const boost::filesystem::path&) override
    {
        // A promise can be fulfilled once, and its future taken once, so one GateStage serves a
        // single backup.
        entered.set_value();
        release.get_future().wait();
        // Read after the wait, so it catches a close that happened at any time while the backup
        // was held.
        closedDuringBackup = closed.load();
    }
    Version GetModTime() const override { return Version(2, 3); }
    void Close() override
    {
        // Set before the base class closes, so that a backup let go in the meantime would already
        // see it.
        closed = true;
        MetaStoreStage::Close();
    }

    std::promise<void> entered;
    std::promise<void> release;
    // Atomic because the close, the backup and the test's checks run on different threads.
    std::atomic<bool> closed{false};
    std::atomic<bool> closedDuringBackup{false};
};

TEST(MetaStoreActorBackup, AStopWaitsForARunningBackupWhileOtherCallsAreServed)
{
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    auto gate = std::make_shared<GateStage>();
    // Needs a dispatcher with real threads: the backup blocks the thread it runs on, and on the
    // single-threaded test system nothing could then be served beside it.
    ActorSystem system(std::make_unique<ClientDispatcher>(3));
    auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
    store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    store->AddStage(std::make_shared<MetaStoreProcedure>(Logger("MetaStore")));
    store->AddStage(gate);
    store->LinkStages();
    ActorRef actor = StartActor(system, std::move(store));
    const MetaStoreProcDefinition answer = [](MetaStoreProcContext* context, const ProcParams&) {
        context->SetResult(T("answer"));
    };
    ExternalQuery<>::AwaitCall(0, actor,
                               static_cast<void (MetaStoreProcControl::*)(
                                   const std::string&, const MetaStoreProcDefinition&)>(
                                   &MetaStoreProcControl::RegisterProcedure),
                               std::string("Answer"), answer);

    // Sent without waiting for the answer. Awaiting it here would block for good, as this same
    // thread has to release the gate.
    std::future<void> backup = ExternalQuery<>::SendCall(0, actor, &MetaStoreBackup::Backup,
                                                         boost::filesystem::path("unused"));
    // Waits until the backup is really inside the stage. Otherwise the calls below might be served
    // before it began and would prove nothing.
    gate->entered.get_future().wait();
    // The actor serves a plain thread's call while the backup runs on a worker.
    EXPECT_EQ(ExternalQuery<>::AwaitCall(0, actor, &MetaStoreModTime::GetModTime), Version(2, 3));
    // A second way in: a blocking wrapper that sends the procedure call through the actor and
    // waits on this thread.
    BlockingTupleKeyStore blocking(actor);
    EXPECT_EQ(Text(blocking.InvokeProc(ProcParams("Answer", Tuple(), Tuple())).result), "answer");

    std::atomic<bool> stopped{false};
    // The stop waits for the backup, and the backup for the release given below by this thread, so
    // stopping from here would hold up both.
    std::thread stopper([&] {
        system.StopActor(actor, 30);
        stopped = true;
    });
    // Gives a stop that does not wait time to show itself. A slow machine can make the check miss
    // such a stop, but cannot make a correct one fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stopped.load());
    EXPECT_FALSE(gate->closed.load());
    // Must come before the join: the stopper returns after the backup has ended, and the backup
    // ends after this.
    gate->release.set_value();
    stopper.join();
    // The backup's caller still gets a normal answer, although the stop was asked for in the
    // middle of it.
    EXPECT_NO_THROW(backup.get());
    EXPECT_FALSE(gate->closedDuringBackup.load());
    EXPECT_TRUE(gate->closed.load());
}

} // namespace

} // namespace MetaStoreActorTestLocal
