/*
 * Checks a store that collects writes in memory over a base store and hands them to the base in
 * one batch at Commit. The fixture fills a MemKeyStore with three records and compares what the
 * transactional store shows with what the base holds, read directly. Reads pass through up to
 * three layers: the running transaction's writes, then the writes kept by Hold, then the base; a
 * deletion is an entry that hides what lies below it. CountingResource stands behind the layers'
 * arenas to make allocations fail and to measure memory. The closing test repeats random
 * operations on a model built from plain maps.
 */
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include "Common/Buffers/MutableBuffer.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ProcessTermination.h"
#include "ConfigManager/Setting.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory_resource>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace TransactionKeyStoreTestLocal {

// Once installed, the upstream of the arenas of pending layers made afterwards (a reset makes
// new ones): counts the bytes they hold from it and fails an allocation on demand.
class CountingResource final : public std::pmr::memory_resource
{
public:
    CountingResource() = default;
    // Puts back the resource that Install replaced. Without Install, previous is still null and
    // the default is left alone.
    ~CountingResource() override
    {
        if (previous != nullptr)
        {
            std::pmr::set_default_resource(previous);
        }
    }
    // The installed default is this object's address, and the destructor undoes the installation,
    // so a copy would undo it a second time.
    CountingResource(const CountingResource&) = delete;
    CountingResource& operator=(const CountingResource&) = delete;

    // To be called at most once per object: a second call would record this object as its own
    // predecessor, and the destructor would then leave it installed after its end.
    void Install() { previous = std::pmr::set_default_resource(this); }

    // Bytes handed out and not yet returned, not the total ever requested.
    std::size_t held = 0;
    // Allocations still granted before one fails; negative: none fails.
    int grants = -1;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        // With grants at 2, two allocations pass and count it down to 0, and the third throws. It
        // then stays at 0, so further ones fail too until a test sets it again. A negative value
        // is not counted down.
        if (grants == 0)
        {
            throw std::bad_alloc();
        }
        grants -= grants > 0 ? 1 : 0;
        held += bytes;
        // Goes to new_delete_resource by name. After Install the default resource is this object,
        // and asking that for memory would recurse without end.
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    // Uses no grant, so memory can be returned even while allocations are made to fail.
    void do_deallocate(void* room, std::size_t bytes, std::size_t alignment) override
    {
        held -= bytes;
        std::pmr::new_delete_resource()->deallocate(room, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override
    {
        // Memory may be returned only to the object that counted it, so equality is identity.
        return this == &other;
    }

    std::pmr::memory_resource* previous = nullptr;
};

class TransactionKeyStoreTest : public ::testing::Test
{
protected:
    // The keys leave gaps at b and d, so that new keys fall between the base's records and the
    // merge has to interleave them.
    TransactionKeyStoreTest()
    {
        base->Put(Bytes("a"), Bytes("base a"));
        base->Put(Bytes("c"), Bytes("base c"));
        base->Put(Bytes("e"), Bytes("base e"));
    }

    // What the base holds now, read around the transactional store.
    Records BaseRecords()
    {
        auto iterator = base->GetIterator(MakeRange("", ""));
        return Collect(*iterator);
    }

    Records Forward(const std::string& begin, const std::string& end)
    {
        auto iterator = store.GetIterator(MakeRange(begin, end));
        return Collect(*iterator);
    }

    // Takes the bounds in the same order as Forward, the lower one first; the walk alone is
    // reversed. Backward("b", "d") starts at d and ends at b.
    Records Backward(const std::string& begin, const std::string& end)
    {
        auto iterator = store.GetReverseIterator(MakeRange(begin, end));
        return Collect(*iterator);
    }

    std::string Get(const std::string& key)
    {
        MutableBuffer out;
        // The value is copied into a string while the buffer is still alive.
        return ToString(store.Get(Bytes(key), &out));
    }

    std::shared_ptr<KeyComparator> comparator = std::make_shared<DefaultKeyComparator>();
    std::shared_ptr<MemKeyStore> base = std::make_shared<MemKeyStore>(comparator);
    int cleanUps = 0;
    // Declared before the store, which may give its arenas' memory back to it when it goes.
    CountingResource arenas;
    // The store obtains its base through this function. Under CleanUp it replaces the fixture's
    // base with an empty one, so after a Reset the tests' direct reads go to the new store as
    // well. The function uses the members above, which is why the store is declared after them.
    TransactionKeyStore store{[this](PersistentKeyStore::ResourcePolicy policy) {
        if (policy == PersistentKeyStore::ResourcePolicy::CleanUp)
        {
            ++cleanUps;
            base = std::make_shared<MemKeyStore>(comparator);
        }
        return std::static_pointer_cast<KeyStore>(base);
    }};
};

TEST_F(TransactionKeyStoreTest, PendingWritesMergeOverTheBaseInBothDirections)
{
    // No Begin comes first: writes made outside a transaction are pending all the same.
    store.Put(Bytes("b"), Bytes("new b"));
    store.Delete(Bytes("c"));
    store.Put(Bytes("d"), Bytes("new d"));

    const Records forward = {{"a", "base a"}, {"b", "new b"}, {"d", "new d"}, {"e", "base e"}};
    EXPECT_EQ(Forward("", ""), forward);
    EXPECT_EQ(Backward("", ""), Records(forward.rbegin(), forward.rend()));

    // Both ends are inclusive, on either side of the merge.
    EXPECT_EQ(Forward("b", "d"), (Records{{"b", "new b"}, {"d", "new d"}}));
    EXPECT_EQ(Backward("b", "d"), (Records{{"d", "new d"}, {"b", "new b"}}));
    // The lower bound c is deleted in the pending layer although the base still has it, so the
    // walk has to pass over its own starting key.
    EXPECT_EQ(Forward("c", "e"), (Records{{"d", "new d"}, {"e", "base e"}}));
    EXPECT_EQ(Backward("a", "c"), (Records{{"b", "new b"}, {"a", "base a"}}));
    // An empty end bounds nothing.
    EXPECT_EQ(Forward("c", ""), (Records{{"d", "new d"}, {"e", "base e"}}));
    EXPECT_EQ(Backward("c", ""), (Records{{"e", "base e"}, {"d", "new d"}}));
    // A range holding only a tombstone is empty.
    EXPECT_TRUE(Forward("c", "c").empty());
    EXPECT_TRUE(Backward("c", "c").empty());

    // A pending value hides the base's record of its key.
    store.Put(Bytes("e"), Bytes("new e"));
    // The key e is now in both layers and must appear once, with the pending value.
    EXPECT_EQ(Forward("d", ""), (Records{{"d", "new d"}, {"e", "new e"}}));
    EXPECT_EQ(Backward("d", "z"), (Records{{"e", "new e"}, {"d", "new d"}}));
    // Nothing reached the base.
    EXPECT_EQ(BaseRecords(), (Records{{"a", "base a"}, {"c", "base c"}, {"e", "base e"}}));
}

TEST_F(TransactionKeyStoreTest, ReadsSeePendingWritesFirst)
{
    store.Put(Bytes("a"), Bytes("x"));
    // The second write of a key replaces the first within the layer, so one value is left to read.
    store.Put(Bytes("a"), Bytes("y"));
    EXPECT_EQ(Get("a"), "y");
    store.Delete(Bytes("c"));
    EXPECT_FALSE(store.Exists(Bytes("c")));
    EXPECT_EQ(ThrownMessage<std::out_of_range>([&] { Get("c"); }), "Key not found.");
    // A delete of a key found nowhere still records a tombstone; an empty value is a value.
    store.Delete(Bytes("q"));
    EXPECT_FALSE(store.Exists(Bytes("q")));
    store.Put(Bytes("v"), Bytes(""));
    EXPECT_TRUE(store.Exists(Bytes("v")));
    EXPECT_EQ(Get("v"), "");
    // A key with no pending entry is the base's business.
    EXPECT_EQ(Get("e"), "base e");
    EXPECT_THROW(Get("zz"), std::out_of_range);

    EXPECT_EQ(ThrownMessage<std::invalid_argument>([&] { store.Put(Bytes(""), Bytes("v")); }),
              "Key cannot be empty.");
    // An empty key is refused for a Put, but deleting it throws nothing and changes no visible
    // record, as the next line shows.
    store.Delete(Bytes(""));
    EXPECT_EQ(Forward("", ""), (Records{{"a", "y"}, {"e", "base e"}, {"v", ""}}));
}

// The same two writes are first rolled back and then committed, so the two outcomes can be
// compared directly: after the rollback the base's a shows again, after the commit it is gone from
// the base itself.
TEST_F(TransactionKeyStoreTest, CommitWritesEverythingInOneBatchAndRollbackForgets)
{
    store.Begin();
    store.Put(Bytes("b"), Bytes("new b"));
    store.Delete(Bytes("a"));
    store.Rollback();
    EXPECT_EQ(Get("a"), "base a");
    EXPECT_FALSE(store.Exists(Bytes("b")));
    EXPECT_EQ(BaseRecords(), (Records{{"a", "base a"}, {"c", "base c"}, {"e", "base e"}}));

    store.Begin();
    store.Put(Bytes("b"), Bytes("new b"));
    store.Delete(Bytes("a"));
    store.Commit();
    EXPECT_EQ(BaseRecords(), (Records{{"b", "new b"}, {"c", "base c"}, {"e", "base e"}}));
    EXPECT_FALSE(store.Exists(Bytes("a")));

    // An empty transaction still commits a batch.
    const std::uint64_t commits = base->GetKeyStoreStats().commits;
    store.Begin();
    store.Commit();
    EXPECT_EQ(BaseRecords(), (Records{{"b", "new b"}, {"c", "base c"}, {"e", "base e"}}));
    // The counter belongs to the base, so it tells how many batches reached it, however few
    // records they held.
    EXPECT_EQ(base->GetKeyStoreStats().commits, commits + 1);
}

TEST_F(TransactionKeyStoreTest, HeldWritesGoWithTheNextCommitAndSurviveARollback)
{
    const std::uint64_t commits = base->GetKeyStoreStats().commits;
    store.Begin();
    store.Put(Bytes("b"), Bytes("held b"));
    store.Delete(Bytes("c"));
    store.Put(Bytes("e"), Bytes("held e"));
    // Ends the transaction without touching the base: the writes move to the held layer, and
    // another Begin may follow.
    store.Hold();
    EXPECT_TRUE(store.HasHeldWrites());
    // Seen by every read, written nowhere yet.
    EXPECT_EQ(Get("b"), "held b");
    EXPECT_FALSE(store.Exists(Bytes("c")));
    const Records held = {{"a", "base a"}, {"b", "held b"}, {"e", "held e"}};
    EXPECT_EQ(Forward("", ""), held);
    EXPECT_EQ(Backward("", ""), Records(held.rbegin(), held.rend()));
    EXPECT_EQ(BaseRecords(), (Records{{"a", "base a"}, {"c", "base c"}, {"e", "base e"}}));
    EXPECT_EQ(base->GetKeyStoreStats().commits, commits);

    // A transaction rolled back after them takes only its own writes away.
    store.Begin();
    // Covers the held layer in both directions, a deletion over the held value of b and a value
    // over the held deletion of c. The rollback has to bring both held entries back.
    store.Delete(Bytes("b"));
    store.Put(Bytes("c"), Bytes("lost c"));
    store.Rollback();
    EXPECT_EQ(Forward("", ""), held);

    // The next commit writes them, under its own writes of the same keys, in its one batch.
    store.Begin();
    store.Put(Bytes("c"), Bytes("new c"));
    store.Delete(Bytes("e"));
    store.Put(Bytes("f"), Bytes("new f"));
    // The base's a is untouched and b comes from the held layer. The new c replaces a held
    // deletion, the deletion of e hides a held value, and f is new.
    const Records after = {{"a", "base a"}, {"b", "held b"}, {"c", "new c"}, {"f", "new f"}};
    EXPECT_EQ(Forward("", ""), after);
    EXPECT_EQ(Backward("b", "e"), (Records{{"c", "new c"}, {"b", "held b"}}));
    store.Commit();
    EXPECT_FALSE(store.HasHeldWrites());
    EXPECT_EQ(BaseRecords(), after);
    // Held writes and the transaction's own make two layers but one commit of the base.
    EXPECT_EQ(base->GetKeyStoreStats().commits, commits + 1);

    // A reset forgets what was held.
    store.Begin();
    store.Put(Bytes("g"), Bytes("held g"));
    store.Hold();
    // Held writes outlive a Rollback, so a Reset is the way to drop them without writing them.
    store.Reset();
    EXPECT_FALSE(store.HasHeldWrites());
    EXPECT_FALSE(store.Exists(Bytes("g")));
}

// Repeats a Hold, allowing one more allocation each time, until it succeeds. After each failure
// both the transaction and the held layer must be as they were before the call.
TEST_F(TransactionKeyStoreTest, AHoldThatRunsOutOfMemoryChangesNothing)
{
    // Affects the layers made from now on; the Reset at the start of each round makes them.
    arenas.Install();
    const std::string longer(5000, 'l');
    // The values of "b" that transactions held before the failing hold: a held layer in use, or
    // one whose rooms were mostly given up for longer values (the hold then copies it afresh).
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"held in use", {"held b"}},
        {"held mostly given up",
         {std::string(1000, '1'), std::string(1001, '2'), std::string(1002, '3')}},
    };
    for (const auto& [name, heldValues] : cases)
    {
        SCOPED_TRACE(name);
        for (int grants = 0;; ++grants)
        {
            SCOPED_TRACE(grants);
            // Ends the test if the Hold still fails with 19 allocations granted, where the loop
            // would otherwise go on for ever.
            ASSERT_LT(grants, 20);
            // Empties the base too, so the expected records are exactly those written in this
            // round.
            store.Reset();
            for (const std::string& value : heldValues)
            {
                store.Begin();
                store.Put(Bytes("b"), Bytes(value));
                store.Put(Bytes("c"), Bytes("held c"));
                store.Hold();
            }
            const Records held = {{"b", heldValues.back()}, {"c", "held c"}};
            store.Begin();
            // 5000 bytes are longer than any held value, so the held room of b cannot take the new
            // value.
            store.Put(Bytes("b"), Bytes(longer));
            store.Put(Bytes("x"), Bytes(longer));
            store.Delete(Bytes("c"));
            const Records mine = {{"b", longer}, {"x", longer}};
            // Set after the writes, so that the limit counts the allocations of the Hold and not
            // those of the Puts before it.
            arenas.grants = grants;
            try
            {
                store.Hold();
            }
            catch (const std::bad_alloc&)
            {
                // Lifted before the checks, since reading, beginning and committing may need
                // memory as well.
                arenas.grants = -1;
                // The transaction's writes are still pending, over the held ones as before.
                EXPECT_EQ(Forward("", ""), mine);
                store.Rollback();
                EXPECT_EQ(Forward("", ""), held);
                // The empty transaction writes nothing of its own, so what reaches the base is the
                // held layer, proved still complete after the failure.
                store.Begin();
                store.Commit();
                EXPECT_EQ(BaseRecords(), held);
                continue;
            }
            arenas.grants = -1;
            // The transaction covers both held keys, b by a longer value and c by a deletion, so
            // nothing of the held records shows through.
            EXPECT_EQ(Forward("", ""), mine);
            store.Begin();
            store.Commit();
            EXPECT_EQ(BaseRecords(), mine);
            // At least one allocation failed before this one went through.
            EXPECT_GT(grants, 0);
            break;
        }
    }
}

TEST_F(TransactionKeyStoreTest, HoldingOneKeyOverAndOverKeepsItsMemoryBounded)
{
    arenas.Install();
    // Needed after Install: the layers made with the fixture draw on the former resource, and the
    // new ones on the counter.
    store.Reset();
    std::size_t most = 0;
    for (std::size_t n = 1; n <= 400; ++n)
    {
        // Each value longer than the last: none fits the room of the one before it.
        const std::string value(n * 100, static_cast<char>('a' + n % 26));
        store.Begin();
        store.Put(Bytes("k"), Bytes(value));
        // Eight further keys, n0 to n7, are rewritten in turn, so the layer also carries small
        // live entries that must survive whatever is done to reclaim the room of k.
        store.Put(Bytes("n" + std::to_string(n % 8)), Bytes("short"));
        store.Hold();
        ASSERT_EQ(Get("k"), value) << n;
        // Measured after each Hold, since the peak matters and not just the amount left at the
        // end.
        most = std::max(most, arenas.held);
    }
    // 8 MB were written into the one key; the layers hold a few of its values at most.
    EXPECT_LT(most, std::size_t{400} * 1024);
    store.Begin();
    store.Commit();
    // The key k and the eight short ones; the Reset had emptied the base.
    EXPECT_EQ(BaseRecords().size(), 9u);
    // With everything committed, the layers must have given all arena memory back.
    EXPECT_EQ(arenas.held, 0u);
}

TEST_F(TransactionKeyStoreTest, RecordByRecordReadsSeeEveryLayerAsIteratorsDo)
{
    // The records a chooser is shown until it takes `stop`, and whether it took one.
    const auto chosen = [this](const std::string& begin, const std::string& end,
                               const std::string& stop) {
        Records shown;
        const bool took = store.VisitUntilChosen(
            Bytes(begin), Bytes(end), [&](const MemRange& key, const MemRange& value) {
                // Noted before the comparison, so the record that is taken is among those shown.
                shown.emplace_back(ToString(key), ToString(value));
                return ToString(key) == stop;
            });
        return std::make_pair(took, shown);
    };
    // The writes are kept as a function because they must run after the Reset of their own round,
    // not when the table is built.
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
    };
    const std::vector<Case> cases = {
        {"base alone", [] {}},
        {"pending writes",
         [this] {
             store.Put(Bytes("b"), Bytes("new b"));
             store.Delete(Bytes("c"));
         }},
        {"held writes",
         [this] {
             store.Begin();
             store.Put(Bytes("d"), Bytes("held d"));
             store.Delete(Bytes("a"));
             store.Hold();
         }},
        {"writes on both sides of the range only",
         [this] {
             // Both keys lie outside b to d: the layers are not empty, yet they add nothing to
             // that range, and c has to come from the base alone.
             store.Begin();
             store.Delete(Bytes("a"));
             store.Hold();
             store.Begin();
             store.Put(Bytes("e"), Bytes("new e"));
         }},
        {"held under pending",
         [this] {
             store.Begin();
             store.Put(Bytes("d"), Bytes("held d"));
             store.Hold();
             store.Begin();
             // Here the pending deletion hides a value of the held layer and not one of the base.
             store.Delete(Bytes("d"));
             store.Put(Bytes("f"), Bytes("new f"));
         }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        store.Reset();
        // The Reset replaced the base by an empty one, so the three records are written again,
        // directly into the new store.
        base->Put(Bytes("a"), Bytes("base a"));
        base->Put(Bytes("c"), Bytes("base c"));
        base->Put(Bytes("e"), Bytes("base e"));
        test.setUp();
        // First the whole store, then the inner range. In each case the inner range still holds a
        // record, b or c, so there is one to take.
        for (const auto& [begin, end] : {std::pair<std::string, std::string>{"", ""}, {"b", "d"}})
        {
            // The iterator's result serves as the expectation: both ways of reading have to agree
            // on contents and order.
            const Records all = Forward(begin, end);
            // Passed over to the end, every record is shown once and in order.
            EXPECT_EQ(chosen(begin, end, "none"), std::make_pair(false, all));
            // Taking one stops there.
            ASSERT_FALSE(all.empty());
            // Choosing the first record must return true and show nothing after it.
            EXPECT_EQ(chosen(begin, end, all.front().first),
                      std::make_pair(true, Records{all.front()}));
        }
        // A visit of the first record sees the same one.
        std::string first;
        EXPECT_TRUE(
            store.VisitFirst(Bytes(""), Bytes(""),
                             [&](const MemRange& key, const MemRange&) { first = ToString(key); }));
        EXPECT_EQ(first, Forward("", "").front().first);
    }
}

TEST_F(TransactionKeyStoreTest, BatchesBecomePendingWritesAndForeignBatchesAreRefused)
{
    auto batch = store.CreateWriteBatch();
    batch->Put(Bytes("x"), Bytes("from batch"));
    batch->Delete(Bytes("e"));
    // Here a commit of a batch only adds its entries to the pending writes; the base still has e
    // and no x until the store's own Commit.
    store.CommitWrites(batch);
    EXPECT_EQ(Get("x"), "from batch");
    EXPECT_FALSE(store.Exists(Bytes("e")));
    EXPECT_EQ(BaseRecords(), (Records{{"a", "base a"}, {"c", "base c"}, {"e", "base e"}}));

    const auto foreign = base->CreateWriteBatch();
    foreign->Put(Bytes("y"), Bytes("lost?"));
    // The base's batch is of another type than the store's own, and the cast fails before any of
    // its entries becomes pending.
    EXPECT_THROW(store.CommitWrites(foreign), std::bad_cast);
    EXPECT_FALSE(store.Exists(Bytes("y")));
}

TEST_F(TransactionKeyStoreTest, SnapshotsAndWholeStoreOperationsAreRefused)
{
    const std::string message = "This operation is not implemented.";
    // Taken from the base, since the transactional store refuses to create one.
    auto snapshot = base->CreateSnapshot();
    MutableBuffer out;
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { store.Get(Bytes("a"), &out, snapshot.get()); }),
              message);
    EXPECT_EQ(
        ThrownMessage<NotImplementedException>([&] { store.Exists(Bytes("a"), snapshot.get()); }),
        message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.CreateSnapshot(); }), message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.DeleteAll(); }), message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.Backup("/tmp/nowhere"); }),
              message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.Reconfigure({}); }), message);
    // Goes back to the store that created it.
    base->ReleaseSnapshot(std::move(snapshot));
}

TEST_F(TransactionKeyStoreTest, ResetStartsEmpty)
{
    store.Put(Bytes("p"), Bytes("pending"));
    // Reset asks the fixture's function for a CleanUp, so the base's three records disappear
    // together with the pending one.
    store.Reset();
    EXPECT_EQ(cleanUps, 1);
    for (const char* key : {"a", "c", "e", "p"})
    {
        EXPECT_FALSE(store.Exists(Bytes(key))) << key;
    }
    EXPECT_TRUE(Forward("", "").empty());
    store.Begin();
    store.Put(Bytes("n"), Bytes("after reset"));
    store.Commit();
    // Reads the replacement base: the store and the fixture must both have moved on to it.
    EXPECT_EQ(BaseRecords(), (Records{{"n", "after reset"}}));
}

// Asks for the end of the process at each failure. The tests using it install a handler that
// records the exit code and returns, so the exception continues to the caller.
class EndingPolicy final : public TerminationPolicy
{
public:
    bool ShouldTerminate() const override { return true; }
    int GetExitCode() const override { return 129; }
};

TEST_F(TransactionKeyStoreTest, BaseFailuresPassTheTerminationGuardAlsoAfterAReset)
{
    EndingPolicy policy;
    store.SetTerminationPolicy(&policy);
    std::vector<int> requested;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { requested.push_back(request.code); });
    // Pending entries never reach the base, so a pending miss is no failure of it.
    store.Delete(Bytes("c"));
    EXPECT_THROW(Get("c"), std::out_of_range);
    EXPECT_TRUE(requested.empty());
    EXPECT_THROW(Get("zz"), std::out_of_range);
    EXPECT_EQ(requested, std::vector<int>{129});
    store.Reset();
    // The fresh base has no a. The second 129 shows that the policy set before the Reset also
    // guards the new base.
    EXPECT_THROW(Get("a"), std::out_of_range);
    EXPECT_EQ(requested, (std::vector<int>{129, 129}));
}

TEST_F(TransactionKeyStoreTest, TryGetSeesPendingWritesAndMissesWithoutPassingTheGuard)
{
    EndingPolicy policy;
    store.SetTerminationPolicy(&policy);
    std::vector<int> requested;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { requested.push_back(request.code); });
    // The four lookups below cover a base value, a pending value, a pending deletion and a key
    // that is nowhere.
    store.Put(Bytes("b"), Bytes("new b"));
    store.Delete(Bytes("c"));
    const auto tryGet = [&](const std::string& key) -> std::optional<std::string> {
        MutableBuffer out;
        const std::optional<MemRange> found = store.TryGet(Bytes(key), &out);
        // The range is turned into a string before the buffer goes out of scope at the return.
        return found ? std::optional<std::string>(ToString(*found)) : std::nullopt;
    };
    EXPECT_EQ(tryGet("a"), "base a");
    EXPECT_EQ(tryGet("b"), "new b");
    EXPECT_EQ(tryGet("c"), std::nullopt);
    EXPECT_EQ(tryGet("zz"), std::nullopt);
    // The miss on zz did reach the base, where Get would have asked the policy. TryGet reports it
    // as an empty result, so no termination is requested.
    EXPECT_TRUE(requested.empty());
}

// Random writes, commits and rollbacks against a plain model; every read path is compared after
// every step.
TEST_F(TransactionKeyStoreTest, BehavesLikeAMapModel)
{
    // The model has the store's three layers: what the base holds, what was held and what is
    // pending. In the upper two an entry without a value stands for a deletion.
    std::map<std::string, std::string> committed = {
        {"a", "base a"}, {"c", "base c"}, {"e", "base e"}};
    std::map<std::string, std::optional<std::string>> held;
    std::map<std::string, std::optional<std::string>> pending;
    const std::string keys = "abcdefgh";
    // A fixed seed gives the same sequence in each run, so the step number in a failure message
    // can be reached again.
    std::mt19937 random(41);
    bool inTransaction = false;

    // The held writes and then the transaction's own, over `target`.
    const auto applyLayers = [&](std::map<std::string, std::string>& target) {
        // The order matters: pending is applied last, so it wins over held for the same key.
        for (const auto* layer : {&held, &pending})
        {
            for (const auto& [key, value] : *layer)
            {
                if (value)
                {
                    target[key] = *value;
                }
                else
                {
                    target.erase(key);
                }
            }
        }
    };
    const auto visible = [&] {
        std::map<std::string, std::string> view = committed;
        applyLayers(view);
        return view;
    };
    const auto key = [&] { return std::string(1, keys[random() % keys.size()]); };
    // Values of the lengths the pending layers treat apart: empty (a record, not a deletion),
    // short, and longer than a layer's own first block, so that rewrites in the old room, rewrites
    // that need more room and arena blocks beyond the first all come up, in held layers as well.
    const auto value = [&](int step) {
        static constexpr std::size_t lengths[] = {0, 1, 7, 40, 300, 5000};
        std::string made = "v" + std::to_string(step);
        // Cuts or pads to the chosen length. In step 12, length 1 gives "v" and length 7 gives
        // "v12mmmm".
        made.resize(lengths[random() % std::size(lengths)], static_cast<char>('a' + step % 26));
        return made;
    };

    for (int step = 0; step < 3000; ++step)
    {
        // Four numbers in ten write, three delete and three steer the transaction. Outside a
        // transaction those three all begin one; inside, 7 rolls back, 8 holds about half the
        // time, and the rest commit.
        const unsigned action = random() % 10;
        if (action < 4)
        {
            const std::string k = key();
            const std::string v = value(step);
            store.Put(Bytes(k), Bytes(v));
            pending[k] = v;
        }
        else if (action < 7)
        {
            const std::string k = key();
            store.Delete(Bytes(k));
            pending[k] = std::nullopt;
        }
        else if (!inTransaction)
        {
            // The model does not change: writes made before Begin stay pending, and a later
            // rollback drops them together with the transaction's own.
            store.Begin();
            inTransaction = true;
        }
        else if (action == 7)
        {
            store.Rollback();
            pending.clear();
            inTransaction = false;
        }
        else if (action == 8 && random() % 2 == 0)
        {
            store.Hold();
            for (const auto& [k, v] : pending)
            {
                // Held entries of the same key are replaced, deletions included, while the others
                // stay for the next commit.
                held[k] = v;
            }
            pending.clear();
            inTransaction = false;
        }
        else
        {
            store.Commit();
            // Both layers go into the base together, after which neither has anything left.
            applyLayers(committed);
            held.clear();
            pending.clear();
            inTransaction = false;
        }

        const auto view = visible();
        for (const char c : keys)
        {
            const std::string k(1, c);
            const auto found = view.find(k);
            ASSERT_EQ(store.Exists(Bytes(k)), found != view.end()) << step << " " << k;
            if (found != view.end())
            {
                ASSERT_EQ(Get(k), found->second) << step << " " << k;
            }
        }
        std::string low = key();
        // About one range in four has no upper end.
        std::string high = random() % 4 == 0 ? std::string() : key();
        if (!high.empty() && high < low)
        {
            // Two random keys may come in the wrong order; an empty upper end is left where it is,
            // since it is no key.
            std::swap(low, high);
        }
        Records expected;
        for (const auto& [k, v] : view)
        {
            // Both ends count as inside, as in the store's own ranges.
            if (k >= low && (high.empty() || k <= high))
            {
                expected.emplace_back(k, v);
            }
        }
        ASSERT_EQ(Forward(low, high), expected) << step << " [" << low << ", " << high << "]";
        ASSERT_EQ(Backward(low, high), Records(expected.rbegin(), expected.rend()))
            << step << " [" << low << ", " << high << "]";
        // Checked after each step and not just after commits, so a write that reached the base too
        // early is caught at once.
        ASSERT_EQ(BaseRecords(), Records(committed.begin(), committed.end())) << step;
    }
}

} // namespace TransactionKeyStoreTestLocal
