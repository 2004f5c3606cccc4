/*
 * Feeds tuple reads through fixed stage iterators and checks what a reader without key spaces gets
 * back. In the first test GetTupleIterator turns a plain range into a boxed query, FixedAccessor
 * records that query and answers from its entries, and the returned iterator strips the boxes off
 * again. The second test wraps an iterator whose value has no box, so that unboxing fails. The
 * recorded query is the link between both sides: it shows what reached the stage.
 */
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/MetaStoreCommon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleIteratorAdapterTestLocal {

namespace {

// Answers every read with a copy of its entries and remembers the query it got.
class FixedAccessor : public StageAccessor
{
public:
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override
    {
        // Kept so that the test can check how the caller's query was translated.
        lastQuery.emplace(query);
        std::size_t next = 0;
        return std::make_unique<StagePersistentIterator>(
            [&] { return next < entries.size() ? entries[next++] : BoxedKeyValue(); },
            std::make_unique<IteratorLimiter>(query.limits));
    }

    // The tests read forward only, so there is no reverse iterator to give.
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery&) override
    {
        return nullptr;
    }

    std::vector<BoxedKeyValue> entries;
    std::optional<StageQuery> lastQuery;
};

std::string Text(const std::string& text)
{
    return MakeTuple(text).ToString();
}

TEST(TupleIteratorAdapterTest, ReadsAreBoxedIntoAppAndShownUnboxed)
{
    FixedAccessor accessor;
    accessor.entries.push_back(BoxedKeyValue::Make(KeySpaces::App, MakeTuple(std::string("a")),
                                                   MakeTuple(std::string("1"))));
    // An entry without a value must still count as a position: the iterator stays valid on it and
    // shows an empty value.
    accessor.entries.emplace_back(BoxedKey(KeySpaces::App, MakeTuple(std::string("b"))),
                                  BoxedValue());
    accessor.entries.push_back(BoxedKeyValue::Make(KeySpaces::App, MakeTuple(std::string("c")),
                                                   MakeTuple(std::string("3"))));

    KeyRangeQuery query(TupleRange(MakeTuple(std::string("a")), MakeTuple(std::string("z"))), 0);
    query.snapshotId = 7;
    query.maxSize = 1000;
    // The accessor is expected to see 0 instead of this 5, because a tuple query's flags do not
    // travel on to the stage.
    query.flags = 5;
    const auto iterator = MetaStoreCommon::GetTupleIterator(query, accessor);

    ASSERT_TRUE(accessor.lastQuery.has_value());
    EXPECT_EQ(accessor.lastQuery->range.ToString(), "{[App|1](\"a\"), [App|1](\"z\")}");
    EXPECT_EQ(accessor.lastQuery->snapshotId, 7u);
    EXPECT_EQ(accessor.lastQuery->limits.maxKeys, 0u);
    EXPECT_EQ(accessor.lastQuery->limits.maxSize, 1000u);
    EXPECT_EQ(accessor.lastQuery->flags, 0);

    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(iterator->GetKey().ToString(), Text("a"));
    EXPECT_EQ(iterator->GetValue().ToString(), Text("1"));
    iterator->MoveNext();
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_TRUE(iterator->GetValue().IsEmpty());
    iterator->MoveNext();
    EXPECT_FALSE(iterator->IsValid());
    // The limit of two keys cut the third one off.
    EXPECT_TRUE(iterator->HasMore());
    // Going back to the start must work even after the iterator has run off its end.
    iterator->MoveFirst();
    EXPECT_EQ(iterator->GetKey().ToString(), Text("a"));
}

// One entry whose value is not a boxed value.
class MalformedIterator : public StageIterator
{
public:
    bool IsValid() const override { return valid; }
    bool HasMore() const override { return false; }
    // True, so that the adapter's own answer can only match by asking the wrapped iterator.
    bool IsBypassed() const override { return true; }
    ConstBoxedKey GetKey() const override { return key; }
    ConstBoxedValue GetValue() const override
    {
        // The bytes belong to a member and so outlive this call. Making the boxed view does not
        // check them; the error comes when the value is read.
        return ConstBoxedValue(ConstTuple(plain.GetData(), plain.GetSize()));
    }
    void MoveFirst() override { valid = true; }
    void MoveNext() override { valid = false; }
    std::int32_t GetTag() const override { return -1; }
    void SetBypassed(bool) override {}

    BoxedKey key{KeySpaces::App, MakeTuple(std::string("k"))};
    Tuple plain = MakeTuple(std::string("not boxed"));
    bool valid = true;
};

TEST(TupleIteratorAdapterTest, MalformedEntriesThrowOnRead)
{
    auto stageIterator = std::make_unique<MalformedIterator>();
    // Taken before the move, since the adapter owns the iterator afterwards.
    StageIterator* raw = stageIterator.get();
    const UnboxedTupleIteratorAdapter adapter(std::move(stageIterator));
    EXPECT_EQ(adapter.GetWrappedIterator(), raw);
    EXPECT_TRUE(adapter.IsBypassed());
    // The key is well formed, so a bad value does not spoil reading the key of the same entry.
    EXPECT_EQ(adapter.GetKey().ToString(), Text("k"));
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)adapter.GetValue(); }),
              "Invalid tuple structure!");
}

} // namespace

} // namespace TupleIteratorAdapterTestLocal
