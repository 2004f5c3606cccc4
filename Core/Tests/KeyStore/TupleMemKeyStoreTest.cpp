/*
 * Checks an in-memory tuple store through its own calls: a batch made by the store gathers writes,
 * Commit applies them, and GetIterator answers a range query. CollectTuples turns an iterator into
 * printed key and value pairs, so the expectations are on the text form of tuples. Each test
 * builds its own store and shares no data with the others. Together they fix that an iterator is a
 * copy made at the call, how key and size limits cut that copy, and that a refused commit leaves
 * nothing behind.
 */
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyStoreIteratorAdapter.h"
#include "KeyStore/KeyStoreTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleMemKeyStoreTestLocal {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Starts at the iterator's current position, not at its first entry, and leaves it at the end; a
// test that wants to read the entries again has to call MoveFirst.
Pairs CollectTuples(TupleIterator& iterator)
{
    Pairs pairs;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        pairs.emplace_back(iterator.GetKey().ToString(), iterator.GetValue().ToString());
    }
    return pairs;
}

Tuple Key(std::uint32_t first, std::uint32_t second)
{
    return MakeTuple(first, second);
}

KeyRangeQuery Query(Tuple begin, Tuple end)
{
    return KeyRangeQuery(TupleRange(std::move(begin), std::move(end)));
}

// A batch of a kind the store does not make.
class ForeignBatch final : public TupleWriteBatch
{
public:
    void Put(const ConstTuple&, const ConstTuple&) override {}
    void Delete(const ConstTuple&) override {}
    void Visit(const Visitor&) const override {}
    std::uint64_t GetSize() const override { return 0; }
    void AddRange(const TupleRange&) override {}
    void DeleteRange(const TupleRange&) override {}
};

} // namespace

TEST(TupleMemKeyStoreTest, IteratorsCopyTheCommittedRangeInTupleOrder)
{
    TupleMemKeyStore store;
    auto batch = store.CreateWriteBatch();
    // The order of the puts is not the order of the result: 10 goes in before 2 and comes out
    // after it, since elements compare as numbers, while text would put "10" first. (1, 3) is put
    // and then deleted in one batch, so the later operation has to win.
    batch->Put(Key(1, 10), MakeTuple(std::string("ten")));
    batch->Put(Key(1, 2), MakeTuple(std::string("two")));
    batch->Put(Key(1, 3), MakeTuple(std::string("three")));
    batch->Delete(Key(1, 3));
    batch->Put(Key(2, 1), MakeTuple(std::string("outside")));
    // Keeps the bound's element a std::uint32_t like those of the keys; a plain 1 would be passed
    // as an int.
    const std::uint32_t one = 1;
    // Made before the commit and still empty after it, so neither a pending batch nor a later
    // commit reaches an existing iterator.
    auto before = store.GetIterator(Query(MakeTuple(one), Key(1, 99)));
    store.Commit(batch);
    EXPECT_FALSE(before->IsValid());

    auto after = store.GetIterator(Query(MakeTuple(one), Key(1, 99)));
    // Later writes do not show in a copy.
    auto more = store.CreateWriteBatch();
    more->Put(Key(1, 5), MakeTuple(std::string("five")));
    store.Commit(more);
    EXPECT_EQ(CollectTuples(*after), (Pairs{{"(1, 2)", "(\"two\")"}, {"(1, 10)", "(\"ten\")"}}));
    EXPECT_FALSE(after->HasMore());
    after->MoveFirst();
    EXPECT_EQ(after->GetKey().ToString(), "(1, 2)");
}

TEST(TupleMemKeyStoreTest, LimitsCutTheCopyAndMarkThatMoreRemains)
{
    TupleMemKeyStore store;
    auto batch = store.CreateWriteBatch();
    for (std::uint32_t n = 1; n <= 5; ++n)
    {
        batch->Put(Key(1, n), MakeTuple(n));
    }
    store.Commit(batch);
    const std::uint32_t one = 1;
    struct Case
    {
        const char* name;
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        std::size_t expected;
        bool hasMore;
    };
    // Bytes of one pair, key plus value. The limit of 3 * pairSize gives three entries only
    // because the tuples for 2 and 3 are as large as those for 1.
    const std::uint64_t pairSize = Key(1, 1).GetSize() + MakeTuple(one).GetSize();
    const std::vector<Case> cases = {
        {"two keys", 2, KeyRangeQuery::Unlimited, 2, true},
        {"no key", 0, KeyRangeQuery::Unlimited, 0, true},
        {"exactly all", 5, KeyRangeQuery::Unlimited, 5, false},
        {"unlimited", KeyRangeQuery::Unlimited, KeyRangeQuery::Unlimited, 5, false},
        {"three pairs of bytes", KeyRangeQuery::Unlimited, 3 * pairSize, 3, true},
        // Alone, so that a caller paging from its last key moves on.
        {"first pair too large", KeyRangeQuery::Unlimited, pairSize - 1, 1, true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        KeyRangeQuery query = Query(MakeTuple(one), Key(1, 99));
        query.maxKeys = test.maxKeys;
        query.maxSize = test.maxSize;
        auto iterator = store.GetIterator(query);
        // Tells whether a limit cut the copy, not whether entries lie ahead: with maxKeys 0 the
        // iterator is empty and this is still true.
        EXPECT_EQ(iterator->HasMore(), test.hasMore);
        const Pairs pairs = CollectTuples(*iterator);
        ASSERT_EQ(pairs.size(), test.expected);
        // The "no key" row gets here with no pairs, and front() on an empty vector is undefined.
        if (!pairs.empty())
        {
            EXPECT_EQ(pairs.front().first, "(1, 1)");
        }
    }
}

TEST(TupleMemKeyStoreTest, DeleteAllEmptiesTheStore)
{
    TupleMemKeyStore store;
    auto batch = store.CreateWriteBatch();
    batch->Put(Key(1, 1), Key(0, 0));
    store.Commit(batch);
    store.Flush();
    store.DeleteAll();
    auto everything = store.GetIterator(
        Query(Tuple(ConstTuple(), TupleElement::Min()), Tuple(ConstTuple(), TupleElement::Max())));
    EXPECT_FALSE(everything->IsValid());
}

TEST(TupleMemKeyStoreTest, ForeignOrBrokenBatchesAreRefusedAndApplyNothing)
{
    TupleMemKeyStore store;
    // The foreign batch holds no operations, so the refusal must come from its kind and not from
    // its contents.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { store.Commit(std::make_shared<ForeignBatch>()); }),
              "The write batch was not made by a TupleMemKeyStore.");
    auto batch = store.CreateWriteBatch();
    batch->Put(Key(1, 1), Key(0, 0));
    // The empty key makes the commit throw. It comes after a valid put, so a store that applied
    // operations one by one would already hold (1, 1) by then.
    batch->Put(Tuple(), Key(0, 0));
    EXPECT_THROW(store.Commit(batch), std::invalid_argument);
    EXPECT_FALSE(store.GetIterator(Query(Key(1, 1), Key(1, 1)))->IsValid());
}

} // namespace TupleMemKeyStoreTestLocal
