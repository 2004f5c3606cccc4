/*
 * Checks a write batch that records, for each key, the last operation together with the old value
 * that its writer stated. Most tests feed puts and deletes to a batch over an in-memory store and
 * read the result back through VisitAll, which turns the visited ranges into comparable Entry
 * values. They cover which sequences on one key are accepted, that entries come back in key order,
 * that a refused operation changes nothing, and that many interleaved or very large entries stay
 * intact. The last test runs the adapter over a plain store, where stated old values have no
 * effect.
 */
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreAdapter.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchAdapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConsistentWriteBatchTestLocal {

using V3::OptionalValue;

namespace {

// One Visit entry, with copies of its ranges.
struct Entry
{
    KeyStoreOperation operation;
    std::string key;
    std::optional<std::string> value;
    std::optional<std::string> oldValue;

    // Compares all four members, so an old value of none and an empty one are unequal. Several
    // rows below depend on that difference.
    bool operator==(const Entry&) const = default;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry;
// otherwise a failed comparison would not print readable entries.
void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << (entry.operation == KeyStoreOperation::Put ? "put " : "delete ")
         << ::testing::PrintToString(entry.key) << " value "
         << ::testing::PrintToString(entry.value) << " old "
         << ::testing::PrintToString(entry.oldValue);
}

// Keeps none apart from empty: a present range of length zero becomes "", and only an absent value
// becomes nullopt.
std::optional<std::string> Copy(const OptionalValue& value)
{
    return value ? std::optional<std::string>(ToString(*value)) : std::nullopt;
}

// The strings are built inside the callback, so the result does not depend on the visited ranges
// and can be compared after the batch has changed again. The order of the entries is the order in
// which Visit reports them.
std::vector<Entry> VisitAll(const V3::ConsistentWriteBatchBase& batch)
{
    std::vector<Entry> entries;
    batch.Visit([&](KeyStoreOperation operation, const MemRange& key, const OptionalValue& value,
                    const OptionalValue& oldValue) {
        entries.push_back({operation, ToString(key), Copy(value), Copy(oldValue)});
    });
    return entries;
}

// States an old value. An empty string still counts as stated, so it is not the same as passing
// std::nullopt.
OptionalValue Old(const std::string& value)
{
    return Bytes(value);
}

class ConsistentWriteBatchTest : public ::testing::Test
{
protected:
    // Each call starts an empty batch on top of a write batch made by the same store. It takes the
    // comparator from the store too, so both order keys alike.
    std::shared_ptr<V3::ConsistentWriteBatch> NewBatch()
    {
        return std::make_shared<V3::ConsistentWriteBatch>(store->CreateWriteBatch(),
                                                          store->GetComparator());
    }

    // The tuple comparator is the reason why the keys in these tests are built with TextKey and
    // NumberKey instead of being plain strings.
    std::shared_ptr<MemKeyStore> store =
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    const std::string key = TextKey("k");
    const std::string a = "A";
    const std::string b = "B";
};

} // namespace

// The rows pin down one rule: the last accepted operation wins, while the first recorded old value
// stays. A put that states no old value is let through over any entry, but a delete that states
// none is refused once an old value is recorded. An entry recorded without an old value refuses
// later operations that state one.
TEST_F(ConsistentWriteBatchTest, SequencesOnOneKeyAreAcceptedOrRefusedAsTheirOldValuesAgree)
{
    using Step = std::function<void(V3::ConsistentWriteBatch&)>;
    const std::string& k = key;
    // Each kind of put writes a different value, v1 to v4, so the visited entry shows which put
    // took effect.
    const Step putNew = [&](auto& batch) { batch.Put(Bytes(k), Bytes("v1"), std::nullopt); };
    const Step putOverA = [&](auto& batch) { batch.Put(Bytes(k), Bytes("v2"), Old(a)); };
    const Step putOverB = [&](auto& batch) { batch.Put(Bytes(k), Bytes("v3"), Old(b)); };
    // A default MemRange is a stated old value of length zero, unlike the std::nullopt of putNew.
    const Step putOverEmpty = [&](auto& batch) { batch.Put(Bytes(k), Bytes("v4"), MemRange()); };
    const Step deleteA = [&](auto& batch) { batch.Delete(Bytes(k), Old(a)); };
    const Step deleteAbsent = [&](auto& batch) { batch.Delete(Bytes(k), std::nullopt); };
    // The texts are compared in full, so rewording them in the batch breaks these rows. Stating an
    // old value against an entry that has none gives the conflict text; two stated values that
    // differ give the other one.
    const std::string putConflict = "Conflicting operations in write batch (put)!";
    const std::string twoOldValues =
        "Passed two different old values for the same key in put operation!";
    const std::string deleteConflict = "Conflicting operations in write batch (delete)!";
    // The key stays empty in the table because every row works on the fixture's key; the loop
    // below fills it in.
    const auto put = [](std::string value, std::optional<std::string> old) {
        return Entry{KeyStoreOperation::Put, "", std::move(value), std::move(old)};
    };
    const auto del = [](std::optional<std::string> old) {
        return Entry{KeyStoreOperation::Delete, "", std::nullopt, std::move(old)};
    };
    // Only the last step of a row may throw. The steps before it run outside the try block, so an
    // exception from one of them fails the test.
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::string error; // thrown by the last step; empty when all are accepted
        Entry visited;     // the one entry Visit reports afterwards
    };
    // For example, putOverA then putOverB records v2 over A, then meets B, which differs from A.
    // The second put throws and the entry remains v2 over A. With putOverA, deleteA, putOverA all
    // three agree on A, and a single put of v2 is left.
    const std::vector<Case> cases = {
        {"same old value, new value wins", {putOverA, putOverA}, "", put("v2", a)},
        {"later put without old value is not checked", {putOverA, putNew}, "", put("v1", a)},
        {"new key, then put stating an old value", {putNew, putOverA}, putConflict, put("v1", {})},
        {"two different old values", {putOverA, putOverB}, twoOldValues, put("v2", a)},
        {"empty old value differs from A", {putOverEmpty, putOverA}, twoOldValues, put("v4", "")},
        {"empty old value is a value, not none", {putOverEmpty, putOverEmpty}, "", put("v4", "")},
        {"delete twice", {deleteA, deleteA}, "", del(a)},
        {"delete, then put without old value", {deleteA, putNew}, "", put("v1", a)},
        {"new key, then delete stating an old value",
         {putNew, deleteA},
         deleteConflict,
         put("v1", {})},
        {"delete after put with the same old value", {putOverA, deleteA}, "", del(a)},
        {"put, delete, put again", {putOverA, deleteA, putOverA}, "", put("v2", a)},
        {"new key put and deleted again", {putNew, deleteAbsent}, "", del({})},
        {"delete of an absent key", {deleteAbsent}, "", del({})},
        {"absent key, then delete stating a value",
         {deleteAbsent, deleteA},
         deleteConflict,
         del({})},
        {"old value A, then delete stating none",
         {putOverA, deleteAbsent},
         deleteConflict,
         put("v2", a)},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto batch = NewBatch();
        // Runs all steps but the last. Comparing i + 1 with the size avoids size() - 1, which
        // would wrap around for an empty list; the calls to back() still need at least one step in
        // each row.
        for (std::size_t i = 0; i + 1 < test.steps.size(); ++i)
        {
            test.steps[i](*batch);
        }
        if (test.error.empty())
        {
            test.steps.back()(*batch);
        }
        else
        {
            // Caught by hand because EXPECT_THROW would check the type but not the text.
            // ADD_FAILURE does not leave the test, so the entry is still compared afterwards.
            try
            {
                test.steps.back()(*batch);
                ADD_FAILURE() << "no exception";
            }
            catch (const ExceptionWrapper<AssertionFailedException>& error)
            {
                EXPECT_EQ(error.GetWhat(), test.error);
            }
        }
        // Also runs after a refused step, which proves that the refusal left the earlier entry
        // alone. The row is const, so the key goes into a copy.
        Entry expected = test.visited;
        expected.key = key;
        EXPECT_EQ(VisitAll(*batch), std::vector<Entry>{expected});
        // The count is of distinct keys, not of calls: three operations on one key still give 1.
        EXPECT_EQ(batch->GetCount(), 1u);
    }
}

// The delete must not merely cancel the put before it. The key is in the store already, so
// dropping both operations would leave it there with its value A.
TEST_F(ConsistentWriteBatchTest, DeleteAfterPutReachesTheStore)
{
    store->Put(Bytes(key), Bytes(a));
    auto batch = NewBatch();
    batch->Put(Bytes(key), Bytes("new"), Old(a));
    batch->Delete(Bytes(key), Old(a));
    // The store gets the inner batch, which it created itself in NewBatch, and not the checking
    // batch around it.
    store->CommitWrites(batch->GetWriteBatch());
    EXPECT_FALSE(store->Exists(Bytes(key)));
}

// The keys go in as 300, 10, 2 and must come out as 2, 10, 300, so the order cannot be that of
// insertion. The three old values differ, one of them being none, so a value attached to the wrong
// key would show.
TEST_F(ConsistentWriteBatchTest, VisitPairsEveryKeyWithItsOwnOldValueInKeyOrder)
{
    // Numbers order as numbers under the tuple order, not as their bytes.
    const std::string k2 = NumberKey(2);
    const std::string k10 = NumberKey(10);
    const std::string k300 = NumberKey(300);
    auto batch = NewBatch();
    batch->Put(Bytes(k300), Bytes("x"), std::nullopt);
    batch->Delete(Bytes(k10), Old("ten"));
    batch->Put(Bytes(k2), Bytes("two"), Old("2"));
    EXPECT_EQ(VisitAll(*batch),
              (std::vector<Entry>{{KeyStoreOperation::Put, k2, "two", "2"},
                                  {KeyStoreOperation::Delete, k10, std::nullopt, "ten"},
                                  {KeyStoreOperation::Put, k300, "x", std::nullopt}}));
    // The batch holds entries at this point, so there is something to call the empty callback for.
    EXPECT_THROW(batch->Visit({}), std::bad_function_call);
}

// Writers add interleaved runs of ascending keys, and come back to keys they wrote: more runs
// than the batch follows at once, one run descending, and every key again in the end, with its
// first old value (accepted) or another one (refused, the entry unchanged).
TEST_F(ConsistentWriteBatchTest, InterleavedRunsKeepEveryKeysFirstOldValue)
{
    auto batch = NewBatch();
    // Keyed by the number itself, so walking the map gives the entries in the tuple order that
    // Visit must follow.
    std::map<std::uint32_t, Entry> model;
    // Applies one operation to the batch first and then to the model, so an exception from the
    // batch would leave the model as it was. While keys are new, model.size() makes the values
    // distinct, v0 to v119; on the second pass the size stays at 120 and every put writes v120.
    const auto write = [&](std::uint32_t number, bool put, const std::string& old) {
        const std::string key = NumberKey(number);
        const std::string value = "v" + std::to_string(model.size());
        if (put)
        {
            batch->Put(Bytes(key), Bytes(value), Old(old));
        }
        else
        {
            batch->Delete(Bytes(key), Old(old));
        }
        // try_emplace does nothing when the number is known, so the model keeps the first old
        // value. Only the operation and the value are overwritten below.
        auto [entry, inserted] = model.try_emplace(
            number, Entry{KeyStoreOperation::Put, key, std::nullopt, std::string(old)});
        entry->second.operation = put ? KeyStoreOperation::Put : KeyStoreOperation::Delete;
        entry->second.value = put ? std::optional<std::string>(value) : std::nullopt;
    };
    constexpr std::uint32_t runs = 6;
    // Each step writes one key of each run, so consecutive writes lie far apart: 0, 1000, 2000,
    // 3000, 4000, 5100, then 1, 1001, 2001, 3001, 4001, 5099. That makes 120 different keys.
    for (std::uint32_t step = 0; step < 20; ++step)
    {
        for (std::uint32_t run = 0; run < runs; ++run)
        {
            // Run 5 walks down; the others up.
            const std::uint32_t number = run * 1000 + (run == 5 ? 100 - step : step);
            // Steps 0, 3, 6 and so on delete, the others put, so each run mixes both operations.
            write(number, step % 3 != 0, "old" + std::to_string(number));
        }
    }
    // Walks a copy because write changes the model on the way.
    for (const auto& [number, entry] : std::map<std::uint32_t, Entry>(model))
    {
        const std::string first = "old" + std::to_string(number);
        // Even numbers are written again with their first old value: multiples of 4 as puts, the
        // rest, such as 2 or 1002, as deletes. Odd numbers try a different old value and must be
        // refused.
        if (number % 2 == 0)
        {
            write(number, number % 4 == 0, first);
        }
        else
        {
            // The model is left alone here, so the comparison at the end would reveal a refused
            // put that changed its entry.
            EXPECT_THROW(batch->Put(Bytes(entry.key), Bytes("x"), Old("other")),
                         AssertionFailedException);
        }
    }
    std::vector<Entry> expected;
    for (const auto& [number, entry] : model)
    {
        expected.push_back(entry);
    }
    EXPECT_EQ(VisitAll(*batch), expected);
}

// The batch copies keys and old values into room of its own that grows in blocks: values far
// larger than a block, empty ones and many small ones must all come back byte for byte once the
// room has grown past its first block, and a refused put must leave them as they were.
TEST_F(ConsistentWriteBatchTest, OldValuesOfEverySizeSurviveTheBatchGrowing)
{
    const std::vector<std::size_t> sizes = {0, 1, 15, 16, 700, 5000, 300000};
    auto batch = NewBatch();
    std::vector<Entry> expected;
    // Sizes repeat every 7 keys and deletes every 5, so both operations meet every size. The
    // 300000-byte size occurs 28 times, which is 8.4 million bytes of old values.
    for (std::uint32_t number = 0; number < 200; ++number)
    {
        const std::string key = NumberKey(number);
        const std::size_t size = sizes[number % sizes.size()];
        // The fill letter changes from one key to the next, so bytes taken from a neighbour would
        // be noticed even where the lengths agree.
        const std::string old(size, static_cast<char>('a' + number % 26));
        const std::string value = "new" + std::to_string(number);
        if (number % 5 == 4)
        {
            batch->Delete(Bytes(key), Old(old));
            expected.push_back({KeyStoreOperation::Delete, key, std::nullopt, old});
        }
        else
        {
            batch->Put(Bytes(key), Bytes(value), Old(old));
            expected.push_back({KeyStoreOperation::Put, key, value, old});
        }
    }
    // Entries are pushed in number order, so index 6 is key 6: a put, with an old value of 300000
    // times 'g'.
    const std::string longOld = expected[6].oldValue.value();
    std::string changed = longOld;
    // Same length and only the last byte different, so the batch has to compare the whole value to
    // notice.
    changed.back() = '!';
    EXPECT_THROW(batch->Put(Bytes(expected[6].key), Bytes("x"), Old(changed)),
                 AssertionFailedException);
    // The unchanged old value must still be accepted after the refusal, and only the new value is
    // replaced.
    batch->Put(Bytes(expected[6].key), Bytes("again"), Old(longOld));
    expected[6].value = "again";
    EXPECT_EQ(VisitAll(*batch), expected);
    EXPECT_EQ(batch->GetCount(), expected.size());
}

// The two puts on one key state different old values, which a ConsistentWriteBatch would refuse.
// Here both pass and the later one wins. Visit then reports no old value for the put and an empty
// one for the delete, whatever the caller stated.
TEST_F(ConsistentWriteBatchTest, AdapterIgnoresOldValuesAndReportsEmptyOnesForDeletes)
{
    V3::ConsistentKeyStoreAdapter adapter(store);
    store->Put(Bytes(TextKey("gone")), Bytes("g"));
    auto batch = adapter.CreateWriteBatch();
    batch->Put(Bytes(key), Bytes("v"), Old("ignored"));
    batch->Put(Bytes(key), Bytes("w"), Old("other"));
    batch->Delete(Bytes(TextKey("gone")), std::nullopt);
    EXPECT_EQ(VisitAll(*batch),
              (std::vector<Entry>{{KeyStoreOperation::Delete, TextKey("gone"), std::nullopt, ""},
                                  {KeyStoreOperation::Put, key, "w", std::nullopt}}));
    adapter.CommitWrites(batch);
    EXPECT_FALSE(adapter.Exists(Bytes(TextKey("gone"))));
    MutableBuffer out;
    EXPECT_EQ(ToString(adapter.Get(Bytes(key), &out)), "w");
    // The direct calls do not check old values either: "p" is not in the store although one is
    // stated, and the delete states none for a key that has a value.
    adapter.Put(Bytes(TextKey("p")), Bytes("1"), Old("whatever"));
    adapter.Delete(Bytes(key), std::nullopt);
    EXPECT_TRUE(store->Exists(Bytes(TextKey("p"))));
    EXPECT_FALSE(store->Exists(Bytes(key)));
    // A null batch is reported as an invalid argument.
    EXPECT_THROW(adapter.CommitWrites(nullptr), ExceptionWrapper<InvalidArgumentException>);
}

} // namespace ConsistentWriteBatchTestLocal
