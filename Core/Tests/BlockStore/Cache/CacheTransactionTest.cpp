/*
 * Exercises a cache transaction as the bond between buffered key store writes and in-memory
 * counters, which must commit or roll back together. The fixture layers a TransactionKeyStore over
 * a MemKeyStore, so tests write through `store` and look into `base` to see what was published. A
 * TransactionScope begins the transaction when built and rolls it back when left without a commit,
 * which is why checks of the outcome stand after the scope has closed. Tests of failing steps swap
 * the store for a class that records the steps it is asked to perform.
 */
#include "BlockStore/Cache/CacheTransaction.h"

#include "Actors/ActorEvent.h"
#include "Actors/AwaitContextCheck.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Cache/TransactionalCounter.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace CacheTransactionTestLocal {

using BlockStore::CacheTransaction;
using BlockStore::NotifyingCacheTransaction;
using BlockStore::TransactionScope;
using Counter = BlockStore::TransactionalCounter<std::uint64_t>;
using SignedCounter = BlockStore::TransactionalCounter<std::int64_t>;

class CacheTransactionTest : public ::testing::Test
{
protected:
    CacheTransactionTest() { transaction.AddListener(&counter); }
    // `counter` is declared after `transaction` and so is destroyed first; clearing here keeps the
    // transaction from holding a pointer to a dead counter.
    ~CacheTransactionTest() override { transaction.ClearListeners(); }

    Records BaseRecords()
    {
        auto iterator = base->GetIterator(MakeRange("", ""));
        return Collect(*iterator);
    }

    std::shared_ptr<MemKeyStore> base =
        std::make_shared<MemKeyStore>(std::make_shared<DefaultKeyComparator>());
    // The factory reads `base` through `this`, so `base` has to stay declared above it. Whatever
    // the policy, it hands out that one store.
    std::shared_ptr<TransactionKeyStore> store =
        std::make_shared<TransactionKeyStore>([this](PersistentKeyStore::ResourcePolicy) {
            return std::static_pointer_cast<KeyStore>(base);
        });
    CacheTransaction transaction{store};
    Counter counter;
};

TEST_F(CacheTransactionTest, CommitPublishesTheWritesAndForgetsTheSavedValues)
{
    // Set before the begin, so that the 3 saved there can be told from the 5 that the commit must
    // keep.
    counter.value = 3;
    {
        TransactionScope scope(&transaction);
        EXPECT_TRUE(transaction.IsInTransaction());
        EXPECT_EQ(counter.saved, 3u);
        store->Put(Bytes("a"), Bytes("1"));
        store->Put(Bytes("b"), Bytes("2"));
        counter.value = 5;
        EXPECT_TRUE(BaseRecords().empty());
        scope.Commit();
    }
    EXPECT_FALSE(transaction.IsInTransaction());
    EXPECT_EQ(BaseRecords(), (Records{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(counter.value, 5u);
    EXPECT_EQ(counter.saved, Counter::noSavedValue);
}

// Counters return to their value at the begin, or at their registration when that came later;
// one registered twice hears every step twice and still ends at its own begin value.
TEST_F(CacheTransactionTest, RollbackRestoresRecordsAndEveryRegisteredCounter)
{
    // Written straight to the base, so it is committed data: the rollback has to bring back an
    // overwritten value as well as drop a new key.
    base->Put(Bytes("kept"), Bytes("old"));
    Counter twice;
    SignedCounter late;
    transaction.AddListener(&twice);
    transaction.AddListener(&twice);
    counter.value = 7;
    twice.value = 11;
    late.value = -4;
    {
        TransactionScope scope(&transaction);
        store->Put(Bytes("kept"), Bytes("new"));
        store->Put(Bytes("added"), Bytes("x"));
        counter.value = 8;
        twice.value = 12;
        late.value = -5;
        // Registered with the transaction already running, `late` saves its value at this moment:
        // -5, not the -4 it had at the begin. The 9 set below is undone to -5.
        transaction.AddListener(&late);
        EXPECT_EQ(late.saved, -5);
        late.value = 9;
    }
    EXPECT_EQ(BaseRecords(), (Records{{"kept", "old"}}));
    // Asked through `store`, this shows that the rolled back write is gone from the transaction's
    // own view too, not just absent from the base.
    EXPECT_FALSE(store->Exists(Bytes("added")));
    EXPECT_EQ(counter.value, 7u);
    EXPECT_EQ(twice.value, 11u);
    EXPECT_EQ(late.value, -5);
    EXPECT_EQ(late.saved, SignedCounter::noSavedValue);

    // Removal takes both registrations of `twice` and keeps the others.
    transaction.RemoveListener(&twice);
    transaction.RemoveListener(&twice);
    {
        // Left without a commit, so it rolls back: `twice` no longer listens and keeps 20, while
        // `late` goes from 30 back to -5.
        TransactionScope scope(&transaction);
        twice.value = 20;
        late.value = 30;
    }
    EXPECT_EQ(twice.value, 20u);
    EXPECT_EQ(late.value, -5);
    // `late` is a local and dies before the fixture's destructor clears the listeners, so it is
    // taken off while it still exists.
    transaction.RemoveListener(&late);
}

// A transaction whose commit step fails on demand, to see what the listeners hear.
class FailingCommitTransaction final : public NotifyingCacheTransaction
{
public:
    std::vector<std::string> steps;
    bool failCommit = true;
    bool failBegin = false;

protected:
    void DoBegin() override
    {
        // The step is noted before the throw, so a failed begin shows up in `steps` as well;
        // DoCommit does the same.
        steps.push_back("begin");
        if (failBegin)
        {
            throw std::runtime_error("no batch");
        }
    }
    void DoCommit() override
    {
        steps.push_back("commit");
        if (failCommit)
        {
            throw std::runtime_error("database full");
        }
    }
    void DoRollback() override { steps.push_back("rollback"); }
};

// The begin saves 2, the scope's body sets 3, and the commit step throws. The saved 2 must survive
// that failure, because the exception leaves the scope uncommitted and its rollback needs the
// value to restore the counter.
TEST(CacheTransactionScopeTest, AFailedCommitLeavesTheCountersToTheRollbackOfTheScope)
{
    FailingCommitTransaction transaction;
    Counter counter;
    counter.value = 2;
    transaction.AddListener(&counter);
    LogCapture capture;
    try
    {
        TransactionScope scope(&transaction);
        counter.value = 3;
        scope.Commit();
        FAIL() << "the commit did not fail";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "database full");
    }
    EXPECT_EQ(transaction.steps, (std::vector<std::string>{"begin", "commit", "rollback"}));
    EXPECT_EQ(counter.value, 2u);
    EXPECT_FALSE(transaction.IsInTransaction());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Cache transaction aborted due to an unhandled exception."));
    transaction.RemoveListener(&counter);
}

// When a constructor throws, the destructor of that object does not run, so there is no scope to
// clean up. The begin has to undo its own effects: no transaction running, no saved value, and
// awaiting allowed. Hence there is no "rollback" among the steps.
TEST(CacheTransactionScopeTest, AFailedBeginLeavesNothingRunning)
{
    FailingCommitTransaction transaction;
    transaction.failBegin = true;
    transaction.failCommit = false;
    Counter counter;
    transaction.AddListener(&counter);
    // The braces matter: with parentheses the statement would declare a reference named
    // `transaction` instead of building a scope.
    EXPECT_THROW(TransactionScope{&transaction}, std::runtime_error);
    EXPECT_FALSE(transaction.IsInTransaction());
    EXPECT_EQ(counter.saved, Counter::noSavedValue);
    EXPECT_NO_THROW(CheckAwaitContext("after the failed begin"));
    transaction.failBegin = false;
    {
        TransactionScope scope(&transaction);
        scope.Commit();
    }
    EXPECT_EQ(transaction.steps, (std::vector<std::string>{"begin", "begin", "commit"}));
    transaction.RemoveListener(&counter);
}

TEST(CacheTransactionScopeTest, LogsAnAbortOnlyWhenItRollsBack)
{
    struct Case
    {
        const char* name;
        void (*use)(TransactionScope&);
        const char* logged; // null: nothing logged
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"committed",
         [](TransactionScope& scope) { scope.Commit(); },
         nullptr,
         {"begin", "commit"}},
        {"rolled back",
         [](TransactionScope& scope) { scope.Rollback(); },
         "Cache transaction aborted.",
         {"begin", "rollback"}},
        {"left open",
         [](TransactionScope&) {},
         "Cache transaction aborted.",
         {"begin", "rollback"}},
        {"left by an exception",
         [](TransactionScope&) { throw std::runtime_error("failed in between"); },
         "Cache transaction aborted due to an unhandled exception.",
         {"begin", "rollback"}},
    };
    for (const Case& c : cases)
    {
        FailingCommitTransaction transaction;
        transaction.failCommit = false;
        LogCapture capture;
        try
        {
            // The scope lives inside the try block, so its destructor, with any rollback and log
            // record, has run before the checks below, with or without an exception. After an
            // explicit Rollback the destructor must add neither a second step nor a second record.
            TransactionScope scope(&transaction);
            c.use(scope);
        }
        catch (const std::runtime_error&)
        {}
        EXPECT_EQ(transaction.steps, c.steps) << c.name;
        const auto records = capture.GetRecords();
        if (c.logged == nullptr)
        {
            EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Cache transaction aborted"))
                << c.name;
        }
        else
        {
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].text, c.logged) << c.name;
            EXPECT_EQ(records[0].level, LogLevel::Warning) << c.name;
        }
    }
}

TEST_F(CacheTransactionTest, BeginInsideARunningTransactionIsCaught)
{
    if (!AreAwaitChecksEnabled())
    {
        GTEST_SKIP() << "this build does not check";
    }
    TransactionScope scope(&transaction);
    store->Put(Bytes("a"), Bytes("1"));
    counter.value = 1;
    // The inner scope fails in its constructor, so no destructor runs that could roll back the
    // outer transaction.
    EXPECT_THROW(TransactionScope{&transaction}, AssertionFailedException);
    // The running transaction is untouched and still commits whole.
    EXPECT_TRUE(transaction.IsInTransaction());
    scope.Commit();
    EXPECT_EQ(BaseRecords(), (Records{{"a", "1"}}));
    EXPECT_EQ(counter.value, 1u);
}

TEST_F(CacheTransactionTest, AnAwaitInsideATransactionIsRefusedAndRollsItBack)
{
    if (!AreAwaitChecksEnabled())
    {
        GTEST_SKIP() << "this build does not check";
    }
    TestActorSystem system;
    ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Cache",
                                          [] { return std::make_unique<ScriptedActor>(); });
    system.RunUntilIdle();
    std::string outcome;
    auto done = ActorsTest::SendScript(actor, [&] {
        ActorEvent never;
        try
        {
            TransactionScope scope(&transaction);
            store->Put(Bytes("a"), Bytes("1"));
            counter.value = 1;
            // The refusal throws here and skips the commit. Unwinding destroys the scope, so the
            // rollback is done before the handler runs.
            never.Await();
            scope.Commit();
            outcome = "suspended inside the transaction";
        }
        catch (const AssertionFailedException& error)
        {
            outcome = dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
        }
        // Outside the transaction, awaiting is allowed again.
        CheckAwaitContext("after the transaction");
    });
    system.RunUntilIdle();
    done.get();
    EXPECT_NE(outcome.find("must not suspend"), std::string::npos) << outcome;
    EXPECT_FALSE(transaction.IsInTransaction());
    EXPECT_TRUE(BaseRecords().empty());
    EXPECT_EQ(counter.value, 0u);
}

// Random operations in scopes that commit, roll back or fail; a counter kept beside the records
// (the number of keys) must equal them after every scope.
TEST_F(CacheTransactionTest, CountersFollowTheRecordsThroughRandomTransactions)
{
    std::mt19937 random(177);
    std::set<std::string> committed;
    for (int round = 0; round < 400; ++round)
    {
        std::set<std::string> visible = committed;
        // 0 commits, 1 throws and 2 just leaves the scope; the last two must roll back, and
        // `visible` is then thrown away.
        const unsigned ending = random() % 3;
        try
        {
            TransactionScope scope(&transaction);
            const int writes = static_cast<int>(random() % 5);
            for (int i = 0; i < writes; ++i)
            {
                const std::string key(1, static_cast<char>('a' + random() % 8));
                if (random() % 2 == 0)
                {
                    // Existence is asked before the write and through `store`, which sees the
                    // scope's own pending writes. Putting "a" twice in one scope, when it was
                    // absent, adds 1 and then 0.
                    counter.value += store->Exists(Bytes(key)) ? 0 : 1;
                    store->Put(Bytes(key), Bytes(key));
                    visible.insert(key);
                }
                else
                {
                    // Deleting an absent key subtracts 0, so the unsigned counter does not wrap
                    // below zero.
                    counter.value -= store->Exists(Bytes(key)) ? 1 : 0;
                    store->Delete(Bytes(key));
                    visible.erase(key);
                }
            }
            if (ending == 1)
            {
                throw std::runtime_error("operation failed");
            }
            if (ending == 0)
            {
                scope.Commit();
                committed = visible;
            }
        }
        catch (const std::runtime_error&)
        {}
        ASSERT_EQ(BaseRecords().size(), committed.size()) << round;
        ASSERT_EQ(counter.value, committed.size()) << round;
        ASSERT_EQ(counter.saved, Counter::noSavedValue) << round;
    }
}

} // namespace CacheTransactionTestLocal
