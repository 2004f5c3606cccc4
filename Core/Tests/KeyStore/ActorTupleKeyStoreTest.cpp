/*
 * Checks the stores that turn TupleKeyStore calls into messages to another actor. A test wraps the
 * harness's target actor in a store, usually one from Kinds(), and calls it from the caller
 * actor's fiber or from the test's own thread. The call crosses to TupleStoreActor, which notes
 * its priority and answers from memory, and the test then reads those notes through `served`. The
 * notes pile up until TakePriorities empties them, so tests that share a target must take them
 * between checks.
 */
#include "KeyStore/Wrappers/ActorTupleKeyStore.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/BlockingTupleKeyStore.h"
#include "MetaStore/Common/SmartAwaitTupleKeyStore.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ActorTupleKeyStoreTestLocal {

namespace {

// Serves TupleKeyStore from an in-memory store and stored procedures that answer with their
// name, and remembers what the last calls carried.
class TupleStoreActor final : public CallableActor<TupleKeyStore, MetaStoreBase>
{
public:
    MetaStoreProcResult InvokeProc(const ProcParams& params) override
    {
        // Noted before the failure is thrown, so calls that fail are counted too.
        Note();
        if (broken)
        {
            THROW_EXCEPTION(InvalidStateException("store broken"));
        }
        MetaStoreProcResult result;
        result.result = MakeTuple(params.procName);
        return result;
    }
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        Note();
        return store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        Note();
        store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        Note();
        {
            // The lock has its own scope so that it is free again before the store is read. Note()
            // takes the same non-recursive mutex and must therefore stay outside this scope.
            std::lock_guard lock(mutex);
            // Kept as it arrived, so tests can see what the wrapper changed in the caller's query.
            lastQuery = query;
        }
        if (broken)
        {
            THROW_EXCEPTION(InvalidStateException("store broken"));
        }
        return store.GetIterator(query);
    }
    void Flush() override
    {
        Note();
        ++flushes;
    }
    // Offered only while `offersFactory`; its batches are the ones CreateWriteBatch makes. Counted
    // apart from the other calls, and failing while `factoryAskFails`.
    TupleWriteBatchFactory GetWriteBatchFactory() const override
    {
        // Counted before the failure, so a failed ask shows up in the total as well.
        ++factoryAsks;
        if (factoryAskFails)
        {
            THROW_EXCEPTION(InvalidStateException("no factory now"));
        }
        if (!offersFactory)
        {
            return nullptr;
        }
        // The returned function works on this actor's store directly and skips Note(), so batches
        // made through it show in factoryBatches and not among the noted calls. It holds a plain
        // `this` and must not outlive the actor.
        return [this] {
            ++factoryBatches;
            return store.CreateWriteBatch();
        };
    }

    // The priorities of the calls received, in order.
    std::vector<MessagePriority> TakePriorities()
    {
        std::lock_guard lock(mutex);
        // Empties the list as it returns it, so the next check counts only later calls.
        return std::exchange(priorities, {});
    }
    KeyRangeQuery LastQuery()
    {
        std::lock_guard lock(mutex);
        return lastQuery;
    }

    // Atomic because the test's thread sets and reads these while the actor runs on dispatcher
    // threads.
    std::atomic<bool> broken{false};
    std::atomic<int> flushes{0};
    std::atomic<bool> offersFactory{false};
    std::atomic<bool> factoryAskFails{false};
    mutable std::atomic<int> factoryAsks{0};
    mutable std::atomic<int> factoryBatches{0};

private:
    // Must run inside the handler of a call, since it records the priority that is current at that
    // moment.
    void Note() const
    {
        std::lock_guard lock(mutex);
        priorities.push_back(GetCurrentPriority());
    }

    TupleMemKeyStore store;
    mutable std::mutex mutex;
    mutable std::vector<MessagePriority> priorities;
    mutable KeyRangeQuery lastQuery;
};

using Factory = std::function<std::unique_ptr<TupleKeyStore>(ActorRef, MessagePriority)>;

// One wrapper under test and the two traits by which the tests choose their thread count and their
// expectations.
struct Kind
{
    const char* name;
    Factory make;
    bool onPlainThread; // usable outside the actor system
    bool suspends;      // an actor calling it leaves its thread to other actors
};

// The entries are built on the first call and shared by all tests. An added kind joins every loop
// over this list, so its two flags must be right.
const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"Awaiting",
         [](ActorRef target, MessagePriority priority) {
             return std::make_unique<AwaitingTupleKeyStore>(std::move(target), priority);
         },
         false, true},
        {"AwaitingSnapshot",
         [](ActorRef target, MessagePriority priority) {
             return std::make_unique<AwaitingSnapshotTupleKeyStore>(std::move(target), priority);
         },
         false, true},
        {"Blocking",
         [](ActorRef target, MessagePriority priority) {
             return std::make_unique<BlockingTupleKeyStore>(std::move(target), priority);
         },
         true, false},
        {"SmartAwait",
         [](ActorRef target, MessagePriority priority) {
             return std::make_unique<SmartAwaitTupleKeyStore>(std::move(target), priority);
         },
         true, true},
    };
    return kinds;
}

// The first element is the same for all keys, so they sort by n alone.
Tuple Key(std::uint32_t n)
{
    return MakeTuple(std::uint32_t{7}, n);
}

KeyRangeQuery AllKeys()
{
    return KeyRangeQuery(TupleRange(Key(0), Key(1000)));
}

// Writes one key through the store, reads the range back and flushes; returns the keys read.
std::vector<std::string> RoundTrip(TupleKeyStore& store, std::uint32_t n)
{
    // Four calls reach the target when it offers no factory: CreateWriteBatch, Commit, GetIterator
    // and Flush. Stepping the iterator sends nothing more, which is why callers expect exactly
    // four priorities.
    auto batch = store.CreateWriteBatch();
    batch->Put(Key(n), MakeTuple(n));
    store.Commit(batch);
    std::vector<std::string> keys;
    for (auto iterator = store.GetIterator(AllKeys()); iterator->IsValid(); iterator->MoveNext())
    {
        keys.push_back(iterator->GetKey().ToString());
    }
    store.Flush();
    return keys;
}

// A real actor system with the target and a caller actor.
class Harness
{
public:
    explicit Harness(std::uint32_t threads = 4)
        : system(std::make_unique<ClientDispatcher>(threads))
    {
        // The raw pointer is taken before ownership passes to the actor system, so `served` may be
        // used only while the system keeps the actor alive.
        target = system.CreateActorOf(system.GetDefaultDispatcher(), "TupleStore", [this] {
            auto actor = std::make_unique<TupleStoreActor>();
            served = actor.get();
            return actor;
        });
        caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                      [] { return std::make_unique<ScriptedActor>(); });
    }

    // Runs `work` as a task on the caller actor's fiber and waits for it; rethrows its failure.
    template <typename Result>
    Result OnActorFiber(std::function<Result()> work)
    {
        // Shared, because after a timeout this function leaves while the message may still run and
        // set the promise. Result cannot be void, as set_value needs a value, so callers with
        // nothing to return use int and return 0.
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        caller->Tell(std::make_unique<ScriptMessage>([promise, work](ResumableActor&) {
                         try
                         {
                             promise->set_value(work());
                         }
                         catch (...)
                         {
                             // Hands the failure to the waiting thread, where future.get() throws
                             // it again, instead of letting it escape into the caller actor.
                             promise->set_exception(std::current_exception());
                         }
                     }),
                     nullptr);
        // Turns a call that never completes, such as one blocked on the only dispatcher thread,
        // into a test failure instead of a hang.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            throw std::runtime_error("the actor did not answer in time");
        }
        return future.get();
    }

    // Declared first and so destroyed last: both actor references are gone before the system is
    // torn down.
    ActorSystem system;
    ActorRef target;
    ActorRef caller;
    TupleStoreActor* served = nullptr;
};

// A fresh harness with the default four threads for each test. Tests that need a certain number of
// threads use TEST and build their own Harness.
class ActorTupleKeyStoreTest : public ::testing::Test, public Harness
{};

} // namespace

TEST(ActorTupleKeyStoreFiberTest, EveryKindServesAnActorFiberAtItsPriority)
{
    for (const Kind& kind : Kinds())
    {
        SCOPED_TRACE(kind.name);
        // With one dispatcher thread the target can answer only when the caller leaves the
        // thread; a blocking caller needs a second one.
        Harness harness(kind.suspends ? 1 : 2);
        auto store = kind.make(harness.target, 3);
        const auto keys =
            harness.OnActorFiber<std::vector<std::string>>([&] { return RoundTrip(*store, 1); });
        EXPECT_EQ(keys, std::vector<std::string>{Key(1).ToString()});
        // The count is 4 and the priority 3: every call of the round trip must carry the priority
        // given to the store.
        EXPECT_EQ(harness.served->TakePriorities(), std::vector<MessagePriority>(4, 3));
        EXPECT_EQ(harness.served->flushes, 1);
    }
}

TEST_F(ActorTupleKeyStoreTest, PlainThreadsBlockOrAreToldToUseAnActor)
{
    // The target keeps its keys from one kind to the next, so the n-th kind that writes reads back
    // n keys: Blocking one, SmartAwait two. Kinds that are refused here write nothing and do not
    // raise the count.
    std::uint32_t n = 0;
    for (const Kind& kind : Kinds())
    {
        SCOPED_TRACE(kind.name);
        auto store = kind.make(target, -2);
        if (kind.onPlainThread)
        {
            ++n;
            const auto keys = RoundTrip(*store, n);
            ASSERT_EQ(keys.size(), n);
            EXPECT_EQ(served->TakePriorities(), std::vector<MessagePriority>(4, -2));
        }
        else
        {
            EXPECT_EQ(ThrownMessage<InternalErrorException>([&] { store->Flush(); }),
                      "Async/Await call outside the context of a resumable actor.");
            EXPECT_THROW(store->GetIterator(AllKeys()), ExceptionWrapper<InternalErrorException>);
            // The refusal comes before anything is sent, so the target has seen no call.
            EXPECT_TRUE(served->TakePriorities().empty());
        }
    }
}

TEST_F(ActorTupleKeyStoreTest, TheTargetsFailureReachesTheCallerOfEveryKind)
{
    served->broken = true;
    for (const Kind& kind : Kinds())
    {
        SCOPED_TRACE(kind.name);
        auto store = kind.make(target, 0);
        // The exception is caught on the fiber and only its text is carried out, which shows that
        // type and message survive the way from the target to the calling actor.
        EXPECT_EQ(OnActorFiber<std::string>([&] {
                      return ThrownMessage<InvalidStateException>(
                          [&] { store->GetIterator(AllKeys()); });
                  }),
                  "store broken");
        if (kind.onPlainThread)
        {
            EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->GetIterator(AllKeys()); }),
                      "store broken");
        }
    }
}

TEST_F(ActorTupleKeyStoreTest, BatchesComeFromTheTargetsFactoryAskedForOnceOrFromTheTarget)
{
    // The batches come either all from the factory or all from the target, so the two counts are 0
    // and 3 or 3 and 0.
    struct Case
    {
        bool offered;
        int roundTripsForThreeBatches; // CreateWriteBatch calls the target served
        int factoryBatches;
    };
    for (const Case& test : {Case{true, 0, 3}, Case{false, 3, 0}})
    {
        SCOPED_TRACE(test.offered ? "offered" : "none offered");
        served->offersFactory = test.offered;
        for (const Kind& kind : Kinds())
        {
            SCOPED_TRACE(kind.name);
            served->factoryAsks = 0;
            served->factoryBatches = 0;
            // A new store for each kind, because the answer about the factory is kept by the store
            // and an old one would not ask again.
            auto store = kind.make(target, 0);
            // The first ask fails: the caller sees it, nothing is kept, and the next batch asks
            // again.
            served->factoryAskFails = true;
            EXPECT_EQ(OnActorFiber<std::string>([&] {
                          return ThrownMessage<InvalidStateException>(
                              [&] { store->CreateWriteBatch(); });
                      }),
                      "no factory now");
            served->factoryAskFails = false;
            // Drops the read that the previous kind left behind, so the count below starts at
            // zero.
            served->TakePriorities();
            // Each case has its own keys in the shared store, 10 to 12 and 20 to 22, while the
            // kinds within a case overwrite the same three.
            const std::uint32_t base = test.offered ? 10 : 20;
            OnActorFiber<int>([&] {
                for (std::uint32_t n = base; n < base + 3; ++n)
                {
                    auto batch = store->CreateWriteBatch();
                    batch->Put(Key(n), MakeTuple(n));
                    store->Commit(batch);
                }
                return 0;
            });
            // The failed ask and the one that succeeded, for three batches. It is 2 in both cases,
            // so the answer that there is no factory is remembered as well.
            EXPECT_EQ(served->factoryAsks, 2);
            EXPECT_EQ(served->factoryBatches, test.factoryBatches);
            // Three commits, plus the batches the target made itself.
            EXPECT_EQ(served->TakePriorities().size(),
                      static_cast<std::size_t>(3 + test.roundTripsForThreeBatches));
            // Both the count and the offset of the next expected key, so order and completeness
            // are checked together. Key base + 3 bounds the range but is never written.
            std::uint32_t stored = 0;
            OnActorFiber<int>([&] {
                for (auto it =
                         store->GetIterator(KeyRangeQuery(TupleRange(Key(base), Key(base + 3))));
                     it->IsValid(); it->MoveNext())
                {
                    EXPECT_EQ(it->GetKey().ToString(), Key(base + stored).ToString());
                    ++stored;
                }
                return 0;
            });
            EXPECT_EQ(stored, 3u);
        }
    }
}

TEST_F(ActorTupleKeyStoreTest, AReadInPlaceCrossesToTheStoreAsACopiedRead)
{
    // The iterator comes back to the caller's thread after the store's call has returned, so it
    // must be a copy whatever the caller asked.
    for (const Kind& kind : Kinds())
    {
        SCOPED_TRACE(kind.name);
        auto store = kind.make(target, 0);
        KeyRangeQuery query = AllKeys();
        query.flags = KeyRangeQuery::InPlace;
        OnActorFiber<int>([&] {
            // The iterator is dropped at once; only the query that reached the target matters.
            store->GetIterator(query);
            return 0;
        });
        // Masks out the one bit, so other flags could be present without failing this check.
        EXPECT_EQ(served->LastQuery().flags & KeyRangeQuery::InPlace, 0);
    }
}

TEST_F(ActorTupleKeyStoreTest, SnapshotStoreSendsItsOwnSnapshotWithTheCallersRangeAndLimits)
{
    // Built without a snapshot id, so it stands at LiveSnapshot, and that is what must replace the
    // 5 set in the query below.
    AwaitingSnapshotTupleKeyStore store(target);
    EXPECT_EQ(store.GetSnapshotId(), KeyRangeQuery::LiveSnapshot);
    OnActorFiber<int>([&] {
        auto batch = store.CreateWriteBatch();
        batch->Put(Key(1), Key(1));
        batch->Put(Key(2), Key(2));
        store.Commit(batch);
        return 0;
    });
    KeyRangeQuery query = AllKeys();
    query.snapshotId = 5;
    // Two keys are stored, so a limit of one leaves a key unread and HasMore must be true.
    query.maxKeys = 1;
    query.maxSize = 999;
    // The flags and the resume key are given values here to show that neither reaches the target:
    // they arrive as 0 and as an empty tuple, while the range, maxKeys and maxSize arrive
    // unchanged.
    query.flags = 8;
    query.resumeKey = Key(2);
    const bool hasMore = OnActorFiber<bool>([&] {
        auto iterator = store.GetIterator(query);
        EXPECT_TRUE(iterator->IsValid());
        return iterator->HasMore();
    });
    EXPECT_TRUE(hasMore);
    const KeyRangeQuery sent = served->LastQuery();
    EXPECT_EQ(sent.snapshotId, KeyRangeQuery::LiveSnapshot);
    EXPECT_EQ(sent.maxKeys, 1u);
    EXPECT_EQ(sent.maxSize, 999u);
    EXPECT_EQ(sent.flags, 0);
    EXPECT_TRUE(sent.resumeKey.IsEmpty());
    EXPECT_EQ(sent.range.begin.ToString(), Key(0).ToString());
    EXPECT_EQ(sent.range.end.ToString(), Key(1000).ToString());
}

TEST(ActorTupleKeyStoreProcedureTest, BlockingAndSmartStoresRunProceduresFromFibersAndThreads)
{
    struct ProcKind
    {
        const char* name;
        std::function<std::unique_ptr<MetaStoreBase>(ActorRef)> make;
        // The blocking store holds the caller's thread while it waits, so the target needs a
        // second one; SmartAwait manages with one.
        std::uint32_t fiberThreads;
        // Both stores are built with priority 3, but the SmartAwait store's procedure calls are
        // expected at 0, so the value is stated for each kind.
        MessagePriority sentAt;
    };
    const std::vector<ProcKind> kinds = {
        {"Blocking",
         [](ActorRef target) { return std::make_unique<BlockingTupleKeyStore>(target, 3); }, 2, 3},
        {"SmartAwait",
         [](ActorRef target) { return std::make_unique<SmartAwaitTupleKeyStore>(target, 3); }, 1,
         0},
    };
    // The target answers a procedure call with the procedure's name, so the expected result is the
    // tuple holding "count".
    const std::string expected = MakeTuple(std::string("count")).ToString();
    for (const ProcKind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        Harness harness(kind.fiberThreads);
        auto store = kind.make(harness.target);
        const ProcParams params("count", Tuple(), Tuple());
        EXPECT_EQ(harness.OnActorFiber<std::string>(
                      [&] { return store->InvokeProc(params).result.ToString(); }),
                  expected);
        EXPECT_EQ(store->InvokeProc(params).result.ToString(), expected);
        // Two calls, one from the fiber and one from the test's own thread, both at the same
        // priority.
        EXPECT_EQ(harness.served->TakePriorities(), std::vector<MessagePriority>(2, kind.sentAt));
        // Set only now, since the calls above have to succeed first.
        harness.served->broken = true;
        EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->InvokeProc(params); }),
                  "store broken");
    }
}

// A null target is refused by the constructor itself, before any call could be sent to it.
TEST(ActorTupleKeyStoreConstructionTest, EmptyTargetIsRefused)
{
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { BlockingTupleKeyStore store(nullptr); }),
              "No target actor given.");
}

} // namespace ActorTupleKeyStoreTestLocal
