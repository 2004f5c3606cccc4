// One contract, every store: each test here runs against every KeyStore implementation.

#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/StoreFactories.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <typeinfo>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyStoreConformanceTestLocal {

namespace {

// Every typed test gets a fixture of its own with its own factory. The tests reach the helpers
// through this->, because the fixture is a dependent base class and plain names would not be
// looked up in it.
template <typename Factory>
class KeyStoreConformanceTest : public ::testing::Test
{
protected:
    // Each call makes another store from the same factory, so one test can hold two stores with
    // different comparators at once. Without an argument the order is case-sensitive.
    std::unique_ptr<KeyStore>
    Make(std::shared_ptr<KeyComparator> comparator = std::make_shared<TupleKeyComparator>())
    {
        return factory.Create(std::move(comparator));
    }

    // A store holding the numbers 1 to 5, each with the value "v<n>".
    std::unique_ptr<KeyStore> MakeFive()
    {
        auto store = Make();
        auto batch = store->CreateWriteBatch();
        for (std::uint32_t n = 1; n <= 5; ++n)
        {
            const auto value = "v" + std::to_string(n);
            // The key and the value are views of strings that end with this loop pass, while the
            // commit comes after the loop: the batch has to keep copies of its own.
            batch->Put(Bytes(NumberKey(n)), Bytes(value));
        }
        store->CommitWrites(batch);
        return store;
    }

    // Outlives the stores, which are locals of the test bodies and gone before the fixture is
    // destroyed.
    Factory factory;
};

// A batch no store of this system made.
class ForeignBatch final : public WriteBatch
{
public:
    void Put(const MemRange&, const MemRange&) override {}
    void Delete(const MemRange&) override {}
    void Visit(const Visitor&) const override {}
    // Claims one operation although Visit shows none, so the batch does not look empty to a store
    // that asks for the count first.
    std::uint64_t GetCount() const override { return 1; }
};

// Turns encoded keys back into numbers by comparing each with the encodings of 0 to 99, keeping
// the order of the records and ignoring the values. A key outside that range adds nothing: the
// records of 2, 150 and 4 would give {2, 4}. Tests that use it must therefore keep their keys
// below 100.
std::vector<std::uint32_t> Numbers(const Records& records)
{
    std::vector<std::uint32_t> numbers;
    for (const auto& [key, value] : records)
    {
        for (std::uint32_t n = 0; n < 100; ++n)
        {
            if (key == NumberKey(n))
            {
                numbers.push_back(n);
            }
        }
    }
    return numbers;
}

using Factories = ::testing::Types<LmdbStoreFactory, MemStoreFactory, TerminatingStoreFactory>;
// Runs each TYPED_TEST below once per factory in the list; a further store joins the whole
// contract by adding its factory there. StoreFactoryNames supplies the suffixes shown in the test
// names.
TYPED_TEST_SUITE(KeyStoreConformanceTest, Factories, StoreFactoryNames);

TYPED_TEST(KeyStoreConformanceTest, PointReadsAndWrites)
{
    auto store = this->Make();
    const auto key = TextKey("k");
    MutableBuffer out;

    EXPECT_FALSE(store->Exists(Bytes(key)));
    // The three reads report an absent key differently: Exists with false, Get with an exception,
    // TryGet with an empty optional. The same three are asked again after the delete.
    EXPECT_THROW(store->Get(Bytes(key), &out), std::out_of_range);
    EXPECT_FALSE(store->TryGet(Bytes(key), &out).has_value());

    store->Put(Bytes(key), Bytes(std::string("first")));
    EXPECT_EQ(ToString(store->Get(Bytes(key), &out)), "first");
    // The second value is longer than the first, so an overwrite that kept the old length would
    // show up as a cut value.
    store->Put(Bytes(key), Bytes(std::string("second, longer")));
    EXPECT_EQ(ToString(store->Get(Bytes(key), &out)), "second, longer");
    MutableBuffer tried;
    const std::optional<MemRange> found = store->TryGet(Bytes(key), &tried);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(ToString(*found), "second, longer");

    // An empty value is a value.
    store->Put(Bytes(key), MemRange());
    // An empty value must stay distinct from an absent key: Exists is true, Get does not throw and
    // TryGet returns an optional that holds a range of size 0.
    EXPECT_TRUE(store->Exists(Bytes(key)));
    EXPECT_EQ(store->Get(Bytes(key), &out).GetSize(), 0u);
    ASSERT_TRUE(store->TryGet(Bytes(key), &out).has_value());
    EXPECT_EQ(store->TryGet(Bytes(key), &out)->GetSize(), 0u);

    store->Delete(Bytes(key));
    EXPECT_FALSE(store->Exists(Bytes(key)));
    EXPECT_THROW(store->Get(Bytes(key), &out), std::out_of_range);
    EXPECT_FALSE(store->TryGet(Bytes(key), &out).has_value());
    // Deleting an absent key is not an error.
    EXPECT_NO_THROW(store->Delete(Bytes(key)));
}

// Covers the pairs put-delete, delete-put, put-put and delete-put over a stored key. Only the
// later operation of each pair may remain in the batch and reach the store.
TYPED_TEST(KeyStoreConformanceTest, LastOperationOfABatchWins)
{
    auto store = this->Make();
    store->Put(Bytes(TextKey("kept")), Bytes(std::string("old")));

    auto batch = store->CreateWriteBatch();
    batch->Put(Bytes(TextKey("a")), Bytes(std::string("1")));
    batch->Delete(Bytes(TextKey("a")));
    batch->Delete(Bytes(TextKey("b")));
    batch->Put(Bytes(TextKey("b")), Bytes(std::string("2")));
    batch->Put(Bytes(TextKey("c")), Bytes(std::string("3")));
    batch->Put(Bytes(TextKey("c")), Bytes(std::string("4")));
    batch->Delete(Bytes(TextKey("kept")));
    batch->Put(Bytes(TextKey("kept")), Bytes(std::string("new")));
    // Eight calls on four distinct keys leave four entries, since a later call for a key replaces
    // the earlier one.
    EXPECT_EQ(batch->GetCount(), 4u);

    std::vector<std::pair<KeyStoreOperation, std::string>> visited;
    batch->Visit([&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
        visited.emplace_back(operation, ToString(key) + "=" + ToString(value));
    });
    // The delete of "a" stays as an entry although its put was in the same batch: the batch cannot
    // know whether the store already holds an "a" that has to go. A delete shows an empty value.
    const std::vector<std::pair<KeyStoreOperation, std::string>> expected{
        {KeyStoreOperation::Delete, TextKey("a") + "="},
        {KeyStoreOperation::Put, TextKey("b") + "=2"},
        {KeyStoreOperation::Put, TextKey("c") + "=4"},
        {KeyStoreOperation::Put, TextKey("kept") + "=new"}};
    EXPECT_EQ(visited, expected);

    // Nothing reaches the store before the commit.
    EXPECT_FALSE(store->Exists(Bytes(TextKey("b"))));
    store->CommitWrites(batch);

    MutableBuffer out;
    EXPECT_FALSE(store->Exists(Bytes(TextKey("a"))));
    EXPECT_EQ(ToString(store->Get(Bytes(TextKey("b")), &out)), "2");
    EXPECT_EQ(ToString(store->Get(Bytes(TextKey("c")), &out)), "4");
    EXPECT_EQ(ToString(store->Get(Bytes(TextKey("kept")), &out)), "new");
}

// Runs each pair of bounds forward and in reverse over the keys 1 to 5. An empty string stands for
// an open bound.
TYPED_TEST(KeyStoreConformanceTest, BoundsAreInclusiveInBothDirections)
{
    auto store = this->MakeFive();
    const auto k = [](std::uint32_t n) { return NumberKey(n); };
    struct Case
    {
        std::string begin;
        std::string end;
        std::vector<std::uint32_t> forward;
    };
    // The last three cases must give nothing: a begin above the highest key, an end below the
    // lowest, and a begin after the end. The last of these is an empty range, not an error.
    const std::vector<Case> cases{
        {"", "", {1, 2, 3, 4, 5}},
        {k(2), k(4), {2, 3, 4}},
        {k(3), k(3), {3}},
        {"", k(2), {1, 2}},
        {k(4), "", {4, 5}},
        {k(0), k(9), {1, 2, 3, 4, 5}},
        {k(6), "", {}},
        {"", k(0), {}},
        {k(4), k(2), {}},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(ToString(Bytes(testCase.begin)).size());
        const KeyRange range = MakeRange(testCase.begin, testCase.end);
        auto forward = store->GetIterator(range);
        EXPECT_EQ(Numbers(Collect(*forward)), testCase.forward);
        auto reverse = store->GetReverseIterator(range);
        // Since both bounds are inclusive in both directions, the reverse walk is the forward list
        // turned round: {2, 3, 4} becomes {4, 3, 2}. The table therefore needs no second column.
        const std::vector<std::uint32_t> backward(testCase.forward.rbegin(),
                                                  testCase.forward.rend());
        EXPECT_EQ(Numbers(Collect(*reverse)), backward);
        // Collect has walked both iterators to their end, so neither may claim more records, not
        // even where the range was empty from the start.
        EXPECT_FALSE(forward->HasMore());
        EXPECT_FALSE(reverse->HasMore());
    }
}

TYPED_TEST(KeyStoreConformanceTest, BoundsBetweenKeys)
{
    auto store = this->Make();
    for (std::uint32_t n : {10u, 20u, 30u})
    {
        store->Put(Bytes(NumberKey(n)), Bytes(std::string("v")));
    }
    // Neither 15 nor 25 is stored. Forward has to start at the first key not below 15 and reverse
    // at the last key not above 25, which is 20 both times; 10 and 30 lie outside.
    const KeyRange range = MakeRange(NumberKey(15), NumberKey(25));
    auto forward = store->GetIterator(range);
    EXPECT_EQ(Numbers(Collect(*forward)), std::vector<std::uint32_t>{20});
    auto reverse = store->GetReverseIterator(range);
    EXPECT_EQ(Numbers(Collect(*reverse)), std::vector<std::uint32_t>{20});

    // MoveFirst starts over.
    forward->MoveFirst();
    ASSERT_TRUE(forward->IsValid());
    EXPECT_EQ(ToString(forward->GetKey()), NumberKey(20));
    reverse->MoveFirst();
    ASSERT_TRUE(reverse->IsValid());
    EXPECT_EQ(ToString(reverse->GetKey()), NumberKey(20));
}

TYPED_TEST(KeyStoreConformanceTest, SnapshotsAreIsolatedFromLaterWrites)
{
    auto store = this->MakeFive();
    auto snapshot = store->CreateSnapshot();
    // Opened without a snapshot but before the writes, and read only after them. It must still
    // show 1 to 5, so an iterator fixes its view when it is created, not when it moves.
    auto implicitView = store->GetIterator(KeyRange());

    // One insert, one delete and one overwrite, so that each kind of change is checked against the
    // older views.
    store->Put(Bytes(NumberKey(6)), Bytes(std::string("v6")));
    store->Delete(Bytes(NumberKey(1)));
    store->Put(Bytes(NumberKey(2)), Bytes(std::string("changed")));

    MutableBuffer out;
    EXPECT_FALSE(store->Exists(Bytes(NumberKey(6)), snapshot.get()));
    EXPECT_TRUE(store->Exists(Bytes(NumberKey(6))));
    // Key 1 is gone from the live store but still readable at the snapshot; the next line makes
    // the same read without the snapshot and must throw.
    EXPECT_EQ(ToString(store->Get(Bytes(NumberKey(1)), &out, snapshot.get())), "v1");
    EXPECT_THROW(store->Get(Bytes(NumberKey(1)), &out), std::out_of_range);
    EXPECT_EQ(ToString(store->Get(Bytes(NumberKey(2)), &out, snapshot.get())), "v2");

    auto throughSnapshot = store->GetIterator(KeyRange(), snapshot.get());
    EXPECT_EQ(Numbers(Collect(*throughSnapshot)), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    auto reverseThroughSnapshot = store->GetReverseIterator(KeyRange(), snapshot.get());
    EXPECT_EQ(Numbers(Collect(*reverseThroughSnapshot)),
              (std::vector<std::uint32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Numbers(Collect(*implicitView)), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    auto now = store->GetIterator(KeyRange());
    EXPECT_EQ(Numbers(Collect(*now)), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));

    // The iterators go first, then the snapshot is handed back, so none of them is still open on a
    // view that has been released. Keep this order when adding iterators to the test.
    throughSnapshot.reset();
    reverseThroughSnapshot.reset();
    implicitView.reset();
    store->ReleaseSnapshot(std::move(snapshot));
    // Releasing the views changes nothing that is stored.
    EXPECT_EQ(ToString(store->Get(Bytes(NumberKey(2)), &out)), "changed");
    auto after = store->GetIterator(KeyRange());
    EXPECT_EQ(Numbers(Collect(*after)), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
}

TYPED_TEST(KeyStoreConformanceTest, BadInputIsRefusedAndChangesNothing)
{
    auto store = this->MakeFive();
    MutableBuffer out;
    // An empty key is an invalid argument for reads as well as writes. That differs from an absent
    // key, which makes Get throw std::out_of_range and Exists return false.
    EXPECT_THROW(store->Get(MemRange(), &out), std::invalid_argument);
    EXPECT_THROW(store->Exists(MemRange()), std::invalid_argument);
    EXPECT_THROW(store->Put(MemRange(), Bytes(std::string("v"))), std::invalid_argument);

    // An empty key fails the whole batch at commit.
    auto batch = store->CreateWriteBatch();
    // Two valid operations stand before the bad one. If the commit applied them one by one and
    // stopped at the empty key, 7 would be stored and 1 deleted; the checks after the commit rule
    // out both. The batch itself accepts the empty key, and only the commit throws.
    batch->Put(Bytes(NumberKey(7)), Bytes(std::string("v7")));
    batch->Delete(Bytes(NumberKey(1)));
    batch->Put(MemRange(), Bytes(std::string("v")));
    EXPECT_THROW(store->CommitWrites(batch), std::invalid_argument);
    EXPECT_FALSE(store->Exists(Bytes(NumberKey(7))));
    EXPECT_TRUE(store->Exists(Bytes(NumberKey(1))));

    // A store commits only batches of its own kind and refuses another WriteBatch with
    // std::bad_cast. The walk afterwards shows that none of the refused calls changed the five
    // records.
    EXPECT_THROW(store->CommitWrites(std::make_shared<ForeignBatch>()), std::bad_cast);
    auto all = store->GetIterator(KeyRange());
    EXPECT_EQ(Numbers(Collect(*all)), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TYPED_TEST(KeyStoreConformanceTest, CaseInsensitiveOrder)
{
    auto insensitive = this->Make(std::make_shared<TupleIKeyComparator>());
    auto sensitive = this->Make(std::make_shared<TupleKeyComparator>());
    // Both stores get the same three puts. With case folded, "Abc" and "aBC" are one key, so the
    // second put overwrites the first and two records remain; in the case-sensitive store there
    // are three.
    for (auto* store : {insensitive.get(), sensitive.get()})
    {
        store->Put(Bytes(TextKey("Abc")), Bytes(std::string("1")));
        store->Put(Bytes(TextKey("aBC")), Bytes(std::string("2")));
        store->Put(Bytes(TextKey("B")), Bytes(std::string("3")));
    }
    MutableBuffer out;
    // "ABC" was never written in this spelling. The insensitive store finds the shared record with
    // its latest value, "2", and the sensitive store finds nothing.
    EXPECT_EQ(ToString(insensitive->Get(Bytes(TextKey("ABC")), &out)), "2");
    EXPECT_FALSE(sensitive->Exists(Bytes(TextKey("ABC"))));

    auto insensitiveAll = insensitive->GetIterator(KeyRange());
    const Records insensitiveRecords = Collect(*insensitiveAll);
    ASSERT_EQ(insensitiveRecords.size(), 2u);
    // Checks the value and not the key, so the test does not fix whether the store keeps the
    // spelling "Abc" or "aBC" after the overwrite.
    EXPECT_EQ(insensitiveRecords[0].second, "2"); // "abc" before "b"
    EXPECT_EQ(insensitiveRecords[1].first, TextKey("B"));

    auto sensitiveAll = sensitive->GetIterator(KeyRange());
    const Records sensitiveRecords = Collect(*sensitiveAll);
    ASSERT_EQ(sensitiveRecords.size(), 3u);
    // Capital letters sort before small ones in byte order, which puts "B" between "Abc" and
    // "aBC".
    EXPECT_EQ(sensitiveRecords[0].first, TextKey("Abc"));
    EXPECT_EQ(sensitiveRecords[1].first, TextKey("B"));
    EXPECT_EQ(sensitiveRecords[2].first, TextKey("aBC"));

    // Bounds follow the store's order too.
    auto bounded = insensitive->GetReverseIterator(MakeRange(TextKey("ABC"), TextKey("abc")));
    // With case folded both bounds are the same key, so the inclusive range holds exactly the one
    // record stored under it.
    EXPECT_EQ(Collect(*bounded).size(), 1u);
}

// The prepare of a commit reads each key's current value with one point read: it must find what
// an iterator over [key, key] finds, in the store's order, through layers of deletes and changes.
// A range handed over reads what the same range lent reads, both ways, live and at a snapshot;
// the lent range is left as it was.
TYPED_TEST(KeyStoreConformanceTest, AHandedOverRangeReadsWhatALentRangeReads)
{
    auto store = this->MakeFive();
    auto snapshot = store->CreateSnapshot();
    store->Delete(Bytes(NumberKey(3)));
    store->Put(Bytes(NumberKey(6)), Bytes(std::string("v6")));
    // The range 2 to 6 tells the two views apart at both changes: live has lost 3 and gained 6,
    // while the snapshot still has 3 and has no 6. A null view means the live store.
    const struct
    {
        const SnapshotHandle* view;
        std::vector<std::uint32_t> forward;
    } cases[] = {{nullptr, {2, 4, 5, 6}}, {snapshot.get(), {2, 3, 4, 5}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.view == nullptr ? "live" : "at the snapshot");
        const KeyRange lent = MakeRange(NumberKey(2), NumberKey(6));
        // The iterator is a temporary that lives until the end of the full expression, long enough
        // for Collect to copy every record into strings.
        EXPECT_EQ(Numbers(Collect(*store->GetIterator(lent, c.view))), c.forward);
        // The same bounds as a temporary, which the store may take over instead of copying; the
        // result has to equal that of the lent range.
        EXPECT_EQ(
            Numbers(Collect(*store->GetIterator(MakeRange(NumberKey(2), NumberKey(6)), c.view))),
            c.forward);
        const std::vector<std::uint32_t> backward(c.forward.rbegin(), c.forward.rend());
        EXPECT_EQ(Numbers(Collect(*store->GetReverseIterator(lent, c.view))), backward);
        EXPECT_EQ(Numbers(Collect(
                      *store->GetReverseIterator(MakeRange(NumberKey(2), NumberKey(6)), c.view))),
                  backward);
        // Checked after all four reads, so a read that moved the buffers out of the lent range
        // would be noticed here.
        EXPECT_EQ(ToString(lent.begin.GetMemRange()), NumberKey(2));
        EXPECT_EQ(ToString(lent.end.GetMemRange()), NumberKey(6));
    }
    store->ReleaseSnapshot(std::move(snapshot));
}

TYPED_TEST(KeyStoreConformanceTest, APointReadFindsWhatAOneKeyRangeFinds)
{
    auto store = this->Make(std::make_shared<TupleIKeyComparator>());
    store->Put(Bytes(TextKey("Abc")), Bytes(std::string("old abc")));
    store->Put(Bytes(TextKey("B")), Bytes(std::string("old b")));
    store->Put(Bytes(TextKey("D")), MemRange());
    auto snapshot = store->CreateSnapshot();
    // Kept open across the writes below, so the point reads run while an older view is still in
    // use. It is closed just before the snapshot is released.
    auto openView = store->GetIterator(KeyRange());
    // Deletes the record stored as "B" through its other spelling; the put after it replaces "Abc"
    // in the same way. "C" is new since the snapshot and "D" is left alone, with its empty value.
    store->Delete(Bytes(TextKey("b")));
    store->Put(Bytes(TextKey("ABC")), Bytes(std::string("new abc")));
    store->Put(Bytes(TextKey("C")), Bytes(std::string("new c")));

    const std::optional<std::string> none;
    // Each probe holds a text and the value expected in either view. An empty optional means
    // absent and an empty string means present without content, which is what separates "Z" from
    // "D". "Ab" is a mere prefix of a stored key and must not match.
    const struct
    {
        std::string key;
        std::optional<std::string> live;
        std::optional<std::string> atSnapshot;
    } probes[] = {
        {"abc", "new abc", "old abc"},
        {"ABC", "new abc", "old abc"},
        {"B", none, "old b"},
        {"b", none, "old b"},
        {"c", "new c", none},
        {"D", "", ""},
        {"Ab", none, none},
        {"Z", none, none},
    };
    for (const auto& probe : probes)
    {
        // The casts give both elements one type; a bare nullptr beside a pointer would leave the
        // list's element type undeducible.
        for (const SnapshotHandle* view : {static_cast<const SnapshotHandle*>(nullptr),
                                           static_cast<const SnapshotHandle*>(snapshot.get())})
        {
            SCOPED_TRACE(probe.key + (view == nullptr ? " live" : " at the snapshot"));
            const auto key = TextKey(probe.key);
            MutableBuffer out;
            const std::optional<MemRange> found = store->TryGet(Bytes(key), &out, view);
            const std::optional<std::string> read =
                found ? std::optional<std::string>(ToString(*found)) : none;
            // The point read is compared with the table as well as with the iterator, so an error
            // shared by both ways of reading still fails here.
            EXPECT_EQ(read, view == nullptr ? probe.live : probe.atSnapshot);
            // With the key as both bounds, the range holds at most one record. The iterator stands
            // on it from the start, so IsValid alone tells whether the key exists.
            auto ranged = store->GetIterator(MakeRange(key, key), view);
            const std::optional<std::string> walked =
                ranged->IsValid() ? std::optional<std::string>(ToString(ranged->GetValue())) : none;
            EXPECT_EQ(read, walked);
        }
    }
    openView.reset();
    store->ReleaseSnapshot(std::move(snapshot));
}

// The first record handed out in place is the one a forward iterator over the same bounds shows
// first: open bounds, bounds between keys, an end before the begin, a range the comparator's case
// folding matches, keys deleted and replaced after a snapshot, live and at the snapshot; each
// read counts in the store's figures as the iterator does.
TYPED_TEST(KeyStoreConformanceTest, AFirstRecordVisitedFindsWhatAnIteratorShowsFirst)
{
    auto store = this->Make(std::make_shared<TupleIKeyComparator>());
    store->Put(Bytes(TextKey("Abc")), Bytes(std::string("old abc")));
    store->Put(Bytes(TextKey("B")), Bytes(std::string("old b")));
    store->Put(Bytes(TextKey("D")), MemRange());
    auto snapshot = store->CreateSnapshot();
    store->Delete(Bytes(TextKey("b")));
    store->Put(Bytes(TextKey("ABC")), Bytes(std::string("new abc")));
    store->Put(Bytes(TextKey("C")), Bytes(std::string("new c")));

    // An empty bound leaves that side of the range open, for VisitFirst as for MakeRange.
    const std::string open;
    // There are no expected records here, because the iterator supplies them. The bounds "b" to
    // "b", for example, find the old record at the snapshot and nothing live, where it has been
    // deleted; "C" to "B" is reversed and finds nothing in either view.
    const struct
    {
        std::string begin;
        std::string end;
    } ranges[] = {
        {open, open},
        {TextKey("A"), TextKey("Z")},
        {TextKey("abc"), TextKey("abc")},
        {TextKey("Abd"), open},
        {TextKey("b"), TextKey("b")},
        {TextKey("B"), TextKey("c")},
        {open, TextKey("A")},
        {TextKey("E"), open},
        {TextKey("C"), TextKey("B")},
        {TextKey("Ab"), TextKey("Abb")},
    };
    using Record = std::optional<std::pair<std::string, std::string>>;
    for (const auto& range : ranges)
    {
        for (const SnapshotHandle* view : {static_cast<const SnapshotHandle*>(nullptr),
                                           static_cast<const SnapshotHandle*>(snapshot.get())})
        {
            SCOPED_TRACE(testing::PrintToString(range.begin) + " .. " +
                         testing::PrintToString(range.end) +
                         (view == nullptr ? " live" : " at the snapshot"));
            // The counter is read before the iterator, after it and after the visit, so the two
            // increases can be compared without fixing their size: if opening the iterator adds 1,
            // the visit has to add 1 as well.
            const std::uint64_t before = store->GetKeyStoreStats().getIterators;
            Record walked;
            {
                auto iterator = store->GetIterator(MakeRange(range.begin, range.end), view);
                if (iterator->IsValid())
                {
                    // Copies the record into strings, because the iterator is closed at the end of
                    // this block, before VisitFirst runs.
                    walked.emplace(ToString(iterator->GetKey()), ToString(iterator->GetValue()));
                }
            }
            const std::uint64_t afterIterator = store->GetKeyStoreStats().getIterators;
            Record visited;
            int calls = 0;
            const bool found = store->VisitFirst(
                Bytes(range.begin), Bytes(range.end),
                [&](const MemRange& key, const MemRange& value) {
                    // Counted separately because emplace replaces what the optional already holds:
                    // a second call with the same record would otherwise go unnoticed. The visitor
                    // must run once when a record is found and not at all when none is.
                    ++calls;
                    visited.emplace(ToString(key), ToString(value));
                },
                view);
            EXPECT_EQ(visited, walked);
            EXPECT_EQ(found, walked.has_value());
            EXPECT_EQ(calls, found ? 1 : 0);
            EXPECT_EQ(store->GetKeyStoreStats().getIterators - afterIterator,
                      afterIterator - before);
        }
    }
    store->ReleaseSnapshot(std::move(snapshot));
}

// A visitor that throws leaves the store readable and the record in place.
TYPED_TEST(KeyStoreConformanceTest, AVisitorThatThrowsLosesNothing)
{
    auto store = this->MakeFive();
    // The exception has to pass through VisitFirst unchanged to the caller. The empty end leaves
    // the range open above, so the visitor is called with key 2.
    EXPECT_THROW(store->VisitFirst(Bytes(NumberKey(2)), MemRange(),
                                   [](const MemRange&, const MemRange&) {
                                       throw std::runtime_error("visitor failed");
                                   }),
                 std::runtime_error);
    std::string value;
    // The same visit again: it must still work after the throw and hand out the same record, and
    // the full walk after it shows that no other record was lost.
    EXPECT_TRUE(store->VisitFirst(
        Bytes(NumberKey(2)), MemRange(),
        [&](const MemRange&, const MemRange& found) { value = ToString(found); }));
    EXPECT_EQ(value, "v2");
    EXPECT_EQ(Numbers(Collect(*store->GetIterator(KeyRange()))),
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TYPED_TEST(KeyStoreConformanceTest, StatsAndDeleteAll)
{
    auto store = this->MakeFive();
    // The general counters equal a default-constructed set even after the batch of MakeFive.
    // Snapshot and iterator figures come from GetKeyStoreStats instead.
    EXPECT_EQ(store->GetStats(), KeyStoreCounters{});
    auto snapshot = store->CreateSnapshot();
    EXPECT_EQ(store->GetKeyStoreStats().openSnapshots, 1u);
    EXPECT_EQ(store->GetComparator()->GetName(), "TupleComparator");
    // Drops the handle by destroying it rather than through ReleaseSnapshot, so no snapshot of
    // this test is open when everything is deleted.
    snapshot.reset();

    store->DeleteAll();
    auto all = store->GetIterator(KeyRange());
    EXPECT_FALSE(all->IsValid());
    all.reset();
    // A store emptied by DeleteAll stays usable, and a key it held before can be written again.
    store->Put(Bytes(NumberKey(1)), Bytes(std::string("again")));
    EXPECT_TRUE(store->Exists(Bytes(NumberKey(1))));
}

} // namespace

} // namespace KeyStoreConformanceTestLocal
