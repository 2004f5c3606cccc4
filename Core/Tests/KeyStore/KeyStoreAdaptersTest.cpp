/*
 * Checks two adapters that show a byte-based store through tuples, over a real MemKeyStore. Tuples
 * written through the batch adapter must arrive in the inner batch as their encoded bytes and read
 * back as the same tuples, and the iterator adapter must do the same for stored records. The batch
 * adapter shares the inner batch with the test, so each write can be checked from both sides
 * before the commit.
 */
#include "KeyStore/Common/KeyStoreIteratorAdapter.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/WriteBatchAdapter.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include <gtest/gtest.h>

namespace {

// An empty text leaves the second element out, so MakeTuple(2) has one element and MakeTuple(1,
// "a") has two. A tuple whose second element is an empty string cannot be made here.
Tuple MakeTuple(std::uint32_t number, const std::string& text = "")
{
    Tuple tuple;
    tuple.Append(TupleElement::FromUInt32(number));
    if (!text.empty())
    {
        tuple.Append(TupleElement::FromString(text));
    }
    return tuple;
}

std::string Encoded(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

TEST(KeyStoreAdaptersTest, WriteBatchAdapterPassesEncodedTuples)
{
    MemKeyStore store(std::make_shared<TupleKeyComparator>());
    auto inner = store.CreateWriteBatch();
    WriteBatchAdapter adapter(inner);
    const Tuple key = MakeTuple(1, "a");
    const Tuple value = MakeTuple(2);
    adapter.Put(key, value);
    adapter.Delete(MakeTuple(3));

    std::vector<std::string> innerEntries;
    inner->Visit([&](KeyStoreOperation, const MemRange& k, const MemRange& v) {
        innerEntries.push_back(ToString(k) + "|" + ToString(v));
    });
    EXPECT_EQ(innerEntries, (std::vector<std::string>{Encoded(key) + "|" + Encoded(value),
                                                      Encoded(MakeTuple(3)) + "|"}));

    std::vector<std::tuple<KeyStoreOperation, std::string, std::string>> visited;
    adapter.Visit([&](KeyStoreOperation operation, const ConstTuple& k, const ConstTuple& v) {
        visited.emplace_back(operation, Encoded(k), Encoded(v));
    });
    ASSERT_EQ(visited.size(), 2u);
    EXPECT_EQ(visited[0], std::make_tuple(KeyStoreOperation::Put, Encoded(key), Encoded(value)));
    // A delete is visited with an empty value, just as the inner batch shows it with nothing after
    // the "|".
    EXPECT_EQ(std::get<2>(visited[1]), "");

    adapter.AddRange(TupleRange(MakeTuple(0), MakeTuple(9)));
    adapter.DeleteRange(TupleRange(MakeTuple(0), MakeTuple(9)));
    // Both range calls leave the counts at the 2 made by the put and the delete.
    EXPECT_EQ(adapter.GetSize(), 2u);
    EXPECT_EQ(inner->GetCount(), 2u);

    // The store gets the inner batch, the one it created itself, not the adapter around it.
    store.CommitWrites(adapter.GetInner());
    EXPECT_TRUE(store.Exists(key.GetMemRange()));
}

TEST(KeyStoreAdaptersTest, IteratorAdapterShowsTuples)
{
    MemKeyStore store(std::make_shared<TupleKeyComparator>());
    store.Put(MakeTuple(1, "a").GetMemRange(), MakeTuple(10).GetMemRange());
    store.Put(MakeTuple(2, "b").GetMemRange(), MakeTuple(20).GetMemRange());

    KeyStoreIteratorAdapter adapter(store.GetIterator(KeyRange()));
    std::vector<std::string> keys;
    for (; adapter.IsValid(); adapter.MoveNext())
    {
        keys.push_back(Encoded(adapter.GetKey()) + "=" + Encoded(adapter.GetValue()));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        Encoded(MakeTuple(1, "a")) + "=" + Encoded(MakeTuple(10)),
                        Encoded(MakeTuple(2, "b")) + "=" + Encoded(MakeTuple(20))}));
    // Exhausted: invalid, with both status flags clear; MoveFirst starts over.
    EXPECT_FALSE(adapter.IsValid());
    EXPECT_FALSE(adapter.HasMore());
    EXPECT_FALSE(adapter.IsBypassed());
    adapter.MoveFirst();
    EXPECT_TRUE(adapter.IsValid());
}

} // namespace
