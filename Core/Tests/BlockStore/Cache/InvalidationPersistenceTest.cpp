/*
 * Checks the pending invalidations, which are kept as pairs of records: one finds the time by
 * file, the other finds the file by time. The fixture runs each change in its own transaction and
 * can also write or delete one half of a pair behind the back of InvalidationPersistence. Times
 * come from a stepping provider, so tests can name the exact times they expect. The tests cover
 * the stored bytes, adding and removing, lookups, the count under rollback, and the check that
 * both halves agree.
 */
#include "BlockStore/Cache/InvalidationPersistence.h"

#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/ModTimeProvider.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace InvalidationPersistenceTestLocal {

using namespace BlockStore;

// The oldest time reported when nothing is pending; being the maximum, it compares above any real
// time.
constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

std::string Hex(const ConstTuple& tuple)
{
    return ToHexString(std::string_view(tuple.GetData(), tuple.GetSize()));
}

// Hands out 10, 20, 30, ...
class SteppingTimes final : public ModTimeProviderBase
{
public:
    // Returns the value after the step, so the first time is 10. Setting last back to 0 starts the
    // series again.
    std::uint64_t NextModTime() override { return last += 10; }
    std::uint64_t last = 0;
};

class InvalidationPersistenceTest : public ::testing::Test
{
protected:
    // The commit is needed: a scope that ends without one rolls its changes back, records and
    // count alike.
    PersistedInvalidation Add(const FileId& fileId)
    {
        TransactionScope scope(&transaction);
        const PersistedInvalidation added = invalidations.Add(fileId);
        scope.Commit();
        return added;
    }

    void Remove(const PersistedInvalidation& invalidation)
    {
        TransactionScope scope(&transaction);
        invalidations.Remove(invalidation);
        scope.Commit();
    }

    // Every record as "file@time" from both sides: by-file records, then by-time records.
    std::vector<std::string> Records()
    {
        // The two kinds mirror each other: a by-file record has the file in its key and the time
        // in its value, a by-time record the reverse. In a sound store each F line therefore has a
        // T line with the same text, while the T lines follow the order of times.
        std::vector<std::string> records;
        for (auto entry = store.GetIterator(InvalidationRecords::AllByFile()); entry->IsValid();
             entry->MoveNext())
        {
            records.push_back("F " + ConstTuple(entry->GetKey()).Get(2).AsFileId().ToString() +
                              "@" + std::to_string(ConstTuple(entry->GetValue()).Get(0).GetWord()));
        }
        for (auto entry = store.GetIterator(InvalidationRecords::AllByTime()); entry->IsValid();
             entry->MoveNext())
        {
            records.push_back("T " + ConstTuple(entry->GetValue()).Get(0).AsFileId().ToString() +
                              "@" + std::to_string(ConstTuple(entry->GetKey()).Get(2).GetWord()));
        }
        return records;
    }

    // Writes a raw record without going through InvalidationPersistence, so one half of a pair can
    // be changed while its partner stays as it was.
    void Put(const ConstTuple& key, const ConstTuple& value)
    {
        TransactionScope scope(&transaction);
        store.Put(key.GetMemRange(), value.GetMemRange());
        scope.Commit();
    }

    void Delete(const ConstTuple& key)
    {
        TransactionScope scope(&transaction);
        store.Delete(key.GetMemRange());
        scope.Commit();
    }

    // The order of these members matters. The store comes first because the transaction and the
    // invalidations are built on it, and the invalidations hold on to the addresses of the times
    // and the transaction, so those are built before them and destroyed after them.
    BookkeepingStore bookkeeping;
    TransactionKeyStore& store = *bookkeeping.store;
    CacheTransaction transaction{bookkeeping.store};
    SteppingTimes times;
    InvalidationPersistence invalidations{bookkeeping.store, &times, &transaction};
    const FileId a{1, 100};
    const FileId b{2, 200};
};

// Pins the stored form byte by byte, since records written earlier can be found again only while
// the keys keep the same bytes.
TEST_F(InvalidationPersistenceTest, KeysAndValuesHaveTheirGoldenBytes)
{
    const FileId file(0x0102, 0x0A0B);
    const std::string fileBytes = Hex(MakeTuple(file));
    // The two kinds of key share their beginning and differ in the byte before the file or time:
    // 01 by file, 02 by time.
    EXPECT_EQ(Hex(InvalidationRecords::ByFileKey(file)), "01010049000201" + fileBytes);
    // The time follows its type byte 04 as eight bytes, lowest first, so 0x1122 appears as 22 11
    // and six zero bytes.
    EXPECT_EQ(Hex(InvalidationRecords::ByTimeKey(0x1122)), "01010049000202"
                                                           "04"
                                                           "2211000000000000");
    EXPECT_EQ(fileBytes.substr(0, 2), "05");

    Add(file);
    Tuple value;
    ASSERT_TRUE(CacheRecords::TryReadValue(store, InvalidationRecords::ByFileKey(file), value));
    // The first time handed out is 10, or 0A, in the same form as in the key.
    EXPECT_EQ(Hex(value), "040A00000000000000");
    ASSERT_TRUE(CacheRecords::TryReadValue(store, InvalidationRecords::ByTimeKey(10), value));
    EXPECT_EQ(Hex(value), fileBytes);
}

TEST_F(InvalidationPersistenceTest, AddReAddAndRemoveKeepOneNewestInvalidationPerFile)
{
    EXPECT_EQ(invalidations.LoadCount(), 0u);
    struct Step
    {
        std::function<void()> action;
        std::vector<std::string> records;
        std::uint64_t count;
        std::uint64_t oldest;
    };
    // Each step works on the records the earlier ones left, so the steps can't be reordered or run
    // alone.
    const std::vector<Step> steps = {
        {[&] {
             EXPECT_EQ(Add(a), (PersistedInvalidation{a, 10}));
         },
         {"F 1:100@10", "T 1:100@10"},
         1,
         10},
        {[&] {
             EXPECT_EQ(Add(b), (PersistedInvalidation{b, 20}));
         },
         {"F 1:100@10", "F 2:200@20", "T 1:100@10", "T 2:200@20"},
         2,
         10},
        // Invalidated again: the file moves to the end of the time order.
        {[&] {
             EXPECT_EQ(Add(a), (PersistedInvalidation{a, 30}));
         },
         {"F 1:100@30", "F 2:200@20", "T 2:200@20", "T 1:100@30"},
         2,
         20},
        // A stale removal (read before the re-add) leaves the newer one.
        {[&] {
             Remove({a, 10});
         },
         {"F 1:100@30", "F 2:200@20", "T 2:200@20", "T 1:100@30"},
         2,
         20},
        // A file with nothing pending.
        {[&] {
             // Time 20 belongs to b. A removal that went by time alone would take b's record here.
             Remove({FileId(9, 9), 20});
         },
         {"F 1:100@30", "F 2:200@20", "T 2:200@20", "T 1:100@30"},
         2,
         20},
        {[&] {
             Remove({b, 20});
         },
         {"F 1:100@30", "T 1:100@30"},
         1,
         30},
        {[&] {
             Remove({a, 30});
         },
         {},
         0,
         none},
    };
    int index = 0;
    for (const Step& step : steps)
    {
        step.action();
        EXPECT_EQ(Records(), step.records) << "step " << index;
        // The running count is compared before LoadCount is called below, because LoadCount sets
        // it anew from the records and would hide a change that was counted wrongly.
        EXPECT_EQ(invalidations.GetCount(), step.count) << "step " << index;
        EXPECT_EQ(invalidations.GetOldestTime(), step.oldest) << "step " << index;
        EXPECT_NO_THROW(invalidations.PerformConsistencyCheck()) << "step " << index;
        EXPECT_EQ(invalidations.LoadCount(), step.count) << "step " << index;
        ++index;
    }
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(InvalidationPersistenceTest, LookupsFindTheOldestFromATimeAndMissesAreHarmless)
{
    EXPECT_EQ(invalidations.GetNext(0), std::nullopt);
    EXPECT_EQ(invalidations.Get(a), std::nullopt);
    EXPECT_EQ(invalidations.GetOldestTime(), none);

    Add(a); // 10
    Add(b); // 20
    EXPECT_EQ(invalidations.GetNext(0), (PersistedInvalidation{a, 10}));
    // From a pending time that invalidation itself; the caller moves on with time + 1.
    EXPECT_EQ(invalidations.GetNext(10), (PersistedInvalidation{a, 10}));
    // Starting at 11 passes over a's time 10 and finds b at 20; from 21 on nothing is left.
    EXPECT_EQ(invalidations.GetNext(11), (PersistedInvalidation{b, 20}));
    EXPECT_EQ(invalidations.GetNext(21), std::nullopt);
    EXPECT_EQ(invalidations.Get(b), (PersistedInvalidation{b, 20}));
    // Differs from b only in the second number, so a lookup that settled for the nearest key would
    // wrongly find b.
    EXPECT_EQ(invalidations.Get(FileId(2, 201)), std::nullopt);
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(InvalidationPersistenceTest, TheCountIsLoadedAndFollowsTheTransaction)
{
    Add(a);
    Add(b);
    // A second object on the same store and transaction. It counts 0 until LoadCount has read the
    // two committed pairs.
    InvalidationPersistence reopened(bookkeeping.store, &times, &transaction);
    EXPECT_EQ(reopened.GetCount(), 0u);
    EXPECT_EQ(reopened.LoadCount(), 2u);
    EXPECT_EQ(reopened.GetCount(), 2u);

    // A rolled-back operation leaves records and count as they were.
    {
        // Inside the scope the count goes from 2 to 3 with the new file, to 2 without a and to 1
        // without b. The scope then ends without a commit, which brings back both the records and
        // the count of 2.
        TransactionScope scope(&transaction);
        reopened.Add(FileId(3, 300));
        reopened.Remove({a, 10});
        EXPECT_EQ(reopened.GetCount(), 2u);
        reopened.Remove({b, 20});
        EXPECT_EQ(reopened.GetCount(), 1u);
    }
    EXPECT_EQ(reopened.GetCount(), 2u);
    EXPECT_EQ(reopened.LoadCount(), 2u);
    EXPECT_EQ(reopened.Get(a), (PersistedInvalidation{a, 10}));
}

TEST_F(InvalidationPersistenceTest, TheConsistencyCheckFindsEveryBrokenPairing)
{
    const std::string inconsistency = "Inconsistency in persisted invalidations";
    struct Case
    {
        const char* what;
        std::function<void()> damage;
        std::string message; // empty: the check passes
    };
    // The damage relies on a being pending at 10 and b at 20, as set up anew for each case. Only
    // the missing by-time partner gives "Key not found."; the other broken pairs give the
    // inconsistency message.
    const std::vector<Case> cases = {
        {"intact", [] {}, ""},
        {"by-time partner names another file",
         [&] { Put(InvalidationRecords::ByTimeKey(10), MakeTuple(b)); }, inconsistency},
        {"by-time record without by-file partner",
         [&] { Put(InvalidationRecords::ByTimeKey(5), MakeTuple(FileId(7, 7))); }, inconsistency},
        {"by-file record without by-time partner",
         [&] { Delete(InvalidationRecords::ByTimeKey(10)); }, "Key not found."},
        {"by-file value that is no time",
         [&] { Put(InvalidationRecords::ByFileKey(a), MakeTuple(std::string("x"))); },
         inconsistency},
        {"by-time value that is no file", [&] { Put(InvalidationRecords::ByTimeKey(10), Tuple()); },
         inconsistency},
    };
    for (const Case& c : cases)
    {
        // Start each case from nothing: collect the keys first, the store's iterators must not
        // see its pending writes change.
        std::vector<std::string> keys;
        // Running from the smallest to the largest element after the prefix takes in both kinds of
        // record, by file and by time.
        for (auto entry = store.GetIterator(CacheRecords::MakeRange(
                 MakeTuple(CacheRecords::invalidationPrefix, TupleElement::Min()),
                 MakeTuple(CacheRecords::invalidationPrefix, TupleElement::Max())));
             entry->IsValid(); entry->MoveNext())
        {
            // Copies the bytes into a string of its own, so the key outlasts the iterator's move
            // to the next entry.
            keys.emplace_back(entry->GetKey().ToStringView());
        }
        for (const std::string& key : keys)
        {
            Delete(ConstTuple(key));
        }
        // Without this, a and b would get later times in the second case, and the damage to time
        // 10 would miss a's record.
        times.last = 0;
        Add(a); // 10
        Add(b); // 20
        c.damage();
        if (c.message.empty())
        {
            EXPECT_NO_THROW(invalidations.PerformConsistencyCheck()) << c.what;
        }
        else if (c.message == inconsistency)
        {
            EXPECT_EQ(ThrownMessage<InvalidStateException>(
                          [&] { invalidations.PerformConsistencyCheck(); }),
                      inconsistency)
                << c.what;
        }
        else
        {
            EXPECT_EQ(
                ThrownMessage<std::out_of_range>([&] { invalidations.PerformConsistencyCheck(); }),
                c.message)
                << c.what;
        }
    }
    // A damaged database is the recovery's to handle, not a reason to end the process.
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

} // namespace InvalidationPersistenceTestLocal
