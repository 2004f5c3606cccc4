/*
 * Checks the key range that stands for everything below a tuple prefix, first by its raw bound
 * bytes and then by its effect. The second test fills an in-memory store ordered by the tuple
 * comparator, walks the range and compares the keys found, then sets boundary keys against the
 * bounds with the same kind of comparator.
 */
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SharedHelpersKeyRangeTestLocal {

std::string Bytes(const MutableBuffer& buffer)
{
    return std::string(buffer.GetBegin(), buffer.GetSize());
}

Tuple Key(std::vector<std::uint32_t> elements)
{
    Tuple key;
    for (const std::uint32_t element : elements)
    {
        key.Append(TupleElement::FromUInt32(element));
    }
    return key;
}

// The bounds are the prefix followed by a one-byte marker (10 before every data element, 11
// after).
TEST(SharedHelpersKeyRangeTest, BoundsAreThePrefixWithAMarkerByte)
{
    const Tuple prefix = MakeTuple(std::uint8_t{2}, std::uint8_t{7});
    const KeyRange range = MakePrefixKeyRange(prefix);
    // Both elements take two bytes, 02 and the value: 02 02 for 2, then 02 07 for 7. The marker
    // closes the bound.
    EXPECT_EQ(Bytes(range.begin), std::string("\x02\x02\x02\x07\x0A", 5));
    EXPECT_EQ(Bytes(range.end), std::string("\x02\x02\x02\x07\x0B", 5));

    // An empty prefix leaves the bare markers, and so a range around all data elements.
    const KeyRange everything = MakePrefixKeyRange(Tuple());
    EXPECT_EQ(Bytes(everything.begin), "\x0A");
    EXPECT_EQ(Bytes(everything.end), "\x0B");
}

// Through a store in the tuple order: the range yields the keys that extend the prefix, at any
// depth, and neither the prefix itself nor its neighbours.
TEST(SharedHelpersKeyRangeTest, HoldsEveryExtensionButNotThePrefix)
{
    // The range is built for tuple order, so the store has to sort its keys the same way.
    MemKeyStore store(std::make_shared<TupleKeyComparator>());
    const std::vector<Tuple> keys = {
        Key({1}),        Key({1, 9}),          Key({2}), Key({2, 0}), Key({2, 5}),
        Key({2, 5, 40}), Key({2, 0xFFFFFFFF}), Key({3}), Key({3, 0})};
    for (const Tuple& key : keys)
    {
        // Empty values suffice, as the walk below reads the keys alone.
        store.Put(key.GetMemRange(), MemRange());
    }
    const KeyRange range = MakePrefixKeyRange(Key({2}));
    std::vector<std::string> found;
    for (auto iterator = store.GetIterator(range); iterator->IsValid(); iterator->MoveNext())
    {
        found.push_back(ConstTuple(iterator->GetKey()).ToString());
    }
    EXPECT_EQ(found, (std::vector<std::string>{Key({2, 0}).ToString(), Key({2, 5}).ToString(),
                                               Key({2, 5, 40}).ToString(),
                                               Key({2, 0xFFFFFFFF}).ToString()}));
    const TupleKeyComparator order;
    // The order checked is {2} < begin < {2, 0} and {2, 0xFFFFFFFF, 7} < end < {3}: even the
    // largest 32-bit element with more behind it stays inside.
    EXPECT_LT(order.Compare(Key({2}).GetMemRange(), range.begin.GetMemRange()), 0);
    EXPECT_GT(order.Compare(Key({2, 0}).GetMemRange(), range.begin.GetMemRange()), 0);
    EXPECT_LT(order.Compare(Key({2, 0xFFFFFFFF, 7}).GetMemRange(), range.end.GetMemRange()), 0);
    EXPECT_GT(order.Compare(Key({3}).GetMemRange(), range.end.GetMemRange()), 0);
}

} // namespace SharedHelpersKeyRangeTestLocal
