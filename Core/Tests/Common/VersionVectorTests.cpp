/*
 * Checks VersionVector, a list of versions sorted by node id with one entry per node, through its
 * edits, merges, comparisons and stored bytes. Most tests are tables whose rows compare the
 * ToString text, because the text shows the order and the zero counters that equality ignores.
 * Coverage is a partial order: a vector is covered when the other one has an entry for each of its
 * nodes with a counter at least as large, and two vectors may each fail to cover the other. The
 * stored form is an eight-byte count followed by the versions in the widths of the current key
 * stack, which ScopedKeyStackVersion sets.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileSpace/VersionVector.h"
#include "ScopedKeyStackVersion.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

std::string VectorBytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Writing starts at offset 0, so the end position that Serialize returns must equal
// SerializedSize. Both depend on the key stack that is current during the call.
std::string SerializedVector(const VersionVector& vector)
{
    MutableBuffer buffer;
    EXPECT_EQ(vector.Serialize(buffer, 0), vector.SerializedSize());
    return std::string(buffer.GetBegin(), buffer.GetSize());
}

// Rows with several conditions join these words without a separator, so "truefalse" reads as the
// first condition true and the second false.
std::string Bool(bool value)
{
    return value ? "true" : "false";
}

// The documented behaviour of every operation, one example a row: what the row does and the text
// it must give.
TEST(VersionVectorTest, DocumentedExamples)
{
    // Each row returns a text, which lets results, exception messages and the state left behind be
    // compared in one step.
    struct Example
    {
        std::string what;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Example> examples = {
        {"add 7:3 to {2:1, 9:4}",
         [] {
             // Add returns a position that points at the new entry, which lands between nodes 2
             // and 9 to keep the order.
             VersionVector vector{Version(2, 1), Version(9, 4)};
             const auto added = vector.Add(Version(7, 3));
             return vector.ToString() + " at " + added->ToString();
         },
         "{2:1, 7:3, 9:4} at 7:3"},
        {"add 7:8 to {2:1, 7:3, 9:4}",
         [] {
             // Add refuses a node that is already present, even with a higher counter, and leaves
             // the vector unchanged. Changing an existing counter is the task of Update or Merge.
             VersionVector vector{Version(2, 1), Version(7, 3), Version(9, 4)};
             return ThrownMessage<VersionIdError>([&] { vector.Add(Version(7, 8)); }) + " " +
                    vector.ToString();
         },
         "The ID already exists in the version vector. {2:1, 7:3, 9:4}"},
        {"update node 7 to 1 in {7:3}",
         [] {
             // Update sets the counter even when it goes down, here from 3 to 1, whereas Merge
             // keeps the larger one.
             VersionVector vector{Version(7, 3)};
             vector.Update(7, 1);
             return vector.ToString();
         },
         "{7:1}"},
        {"update node 8 in {7:3}",
         [] {
             // Update does not insert an absent node; it throws and changes nothing.
             VersionVector vector{Version(7, 3)};
             return ThrownMessage<VersionIdError>([&] { vector.Update(8, 1); }) + " " +
                    vector.ToString();
         },
         "The ID do not exist in the version vector. {7:3}"},
        {"add 4294967295:1 to {5:1}",
         [] {
             VersionVector vector{Version(5, 1)};
             vector.Add(Version(4294967295u, 1));
             return vector.ToString();
         },
         "{5:1, 4294967295:1}"},
        {"get of an absent node, contains of a zero counter",
         [] {
             // Get returns 0 for an absent node as well as for a stored zero, so Contains is
             // needed to tell the two apart.
             const VersionVector vector{Version(3, 0)};
             return std::to_string(vector.Get(4)) + " " + Bool(vector.Contains(3));
         },
         "0 true"},
        {"merge {1:5, 3:2} with {1:3, 2:4, 4:1}, then 3:1, then 5:1",
         [] {
             // Node 1 keeps 5 over 3, nodes 2 and 4 are inserted, and node 3 stays. Merging the
             // single version 3:1 does not lower 3:2, and 5:1 is added as a new entry.
             VersionVector vector{Version(1, 5), Version(3, 2)};
             vector.Merge(VersionVector{Version(1, 3), Version(2, 4), Version(4, 1)});
             std::string text = vector.ToString();
             vector.Merge(Version(3, 1));
             text += " " + vector.ToString();
             vector.Merge(Version(5, 1));
             return text + " " + vector.ToString();
         },
         "{1:5, 2:4, 3:2, 4:1} {1:5, 2:4, 3:2, 4:1} {1:5, 2:4, 3:2, 4:1, 5:1}"},
        {"equality",
         [] {
             // An entry with counter zero equals no entry, so two zero entries equal the empty
             // vector.
             return Bool(VersionVector{Version(1, 0), Version(2, 0)} == VersionVector::Empty) +
                    Bool(VersionVector{Version(1, 5)} == VersionVector{Version(1, 5)}) +
                    Bool(VersionVector{Version(1, 5)} == VersionVector{Version(1, 6)}) +
                    Bool(VersionVector{Version(1, 5)} == VersionVector{Version(2, 5)});
         },
         "truetruefalsefalse"},
        {"strict dominance",
         [] {
             // The comparison is true when the left side is covered and the right side has a
             // larger counter or an additional entry. An additional 2:0 is enough, although
             // equality ignores it, so < and == can both hold for the same two vectors.
             const VersionVector one{Version(1, 1)};
             return Bool(VersionVector::Empty < one) + Bool(one < one) +
                    Bool(one < VersionVector{Version(1, 2)}) +
                    Bool(one < VersionVector{Version(1, 1), Version(2, 0)}) +
                    Bool(VersionVector{Version(1, 2)} <
                         VersionVector{Version(1, 1), Version(2, 5)}) +
                    Bool(one < VersionVector::Empty) +
                    Bool(VersionVector::Empty < VersionVector::Empty);
         },
         "truefalsetruetruefalsefalsefalse"},
        {"coverage",
         [] {
             // The empty vector is covered by another vector. A node missing on the other side, or
             // a counter of 6 against 5, prevents coverage.
             return Bool(VersionVector::Empty.IsCoveredBy(VersionVector{Version(3, 1)})) +
                    Bool(VersionVector{Version(1, 5)}.IsCoveredBy(
                        VersionVector{Version(1, 5), Version(2, 1)})) +
                    Bool(VersionVector{Version(1, 5)}.IsCoveredBy(VersionVector{Version(2, 9)})) +
                    Bool(VersionVector{Version(1, 6)}.IsCoveredBy(VersionVector{Version(1, 5)}));
         },
         "truetruefalsefalse"},
        {"sum",
         [] {
             return std::to_string(VersionVector{Version(1, 5), Version(2, 7)}.Sum()) + " " +
                    std::to_string(VersionVector::Empty.Sum());
         },
         "12 0"},
        {"text form",
         [] { return VersionVector::Empty.ToString() + VersionVector{Version(4, 2)}.ToString(); },
         "{}{4:2}"},
        {"serialised size under key stack 3 and read back",
         [] {
             // The key stack must stay set for both directions. The size is 8 bytes of count plus
             // two entries of 12 bytes, 32 in all, and the first byte is the low byte of the
             // count.
             ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
             const std::string bytes =
                 SerializedVector(VersionVector{Version(1, 5), Version(2, 7)});
             return std::to_string(bytes.size()) + " " + std::to_string(bytes[0]) + " " +
                    VersionVector::Deserialize(MemRange(bytes.data(), bytes.size())).ToString();
         },
         "32 2 {1:5, 2:7}"},
    };
    for (const Example& example : examples)
    {
        SCOPED_TRACE(example.what);
        EXPECT_EQ(example.run(), example.expected);
    }
}

TEST(VersionVectorTest, FindPositionsAndErases)
{
    // Node 4 has a zero counter, which must still be found as an entry.
    VersionVector vector{Version(2, 5), Version(4, 0), Version(6, 7)};
    struct FindCase
    {
        NodeId node;
        bool found;
        std::ptrdiff_t position;
    };
    // For an absent node the position is where it would be inserted: node 3 gives 1, in front of
    // node 4, and node 7 gives 3, the end.
    for (const FindCase& find : std::vector<FindCase>{
             {1, false, 0}, {2, true, 0}, {3, false, 1}, {4, true, 1}, {6, true, 2}, {7, false, 3}})
    {
        SCOPED_TRACE(std::to_string(find.node));
        VersionVector::Iterator position;
        EXPECT_EQ(vector.Find(find.node, position), find.found);
        EXPECT_EQ(position - vector.begin(), find.position);
        VersionVector::ConstIterator constPosition;
        // as_const selects the overload for constant vectors, which must give the same answer and
        // position.
        EXPECT_EQ(std::as_const(vector).Find(find.node, constPosition), find.found);
        EXPECT_EQ(constPosition - std::as_const(vector).begin(), find.position);
    }

    VersionVector::Iterator position;
    ASSERT_TRUE(vector.Find(4, position));
    // Erase returns the entry after the removed one. The old position must not be used after that,
    // and the Find on the empty vector below assigns it anew.
    const auto next = vector.Erase(position);
    EXPECT_EQ(*next, Version(6, 7));
    EXPECT_EQ(vector.ToString(), "{2:5, 6:7}");
    // The entries stay sorted, so later insertions still land in place.
    vector.Add(Version(3, 1));
    EXPECT_EQ(vector.ToString(), "{2:5, 3:1, 6:7}");

    VersionVector empty;
    // A search in an empty vector reports nothing found and gives the end position.
    EXPECT_FALSE(empty.Find(1, position));
    EXPECT_EQ(position, empty.end());
}

TEST(VersionVectorTest, MergeKeepsTheLargerCounterOfEveryNode)
{
    struct MergeCase
    {
        VersionVector left;
        VersionVector right;
        std::string merged;
    };
    // The rows cover interleaved nodes, an empty side, a right side that lies wholly before the
    // left one, an insertion in the middle, and maxima taken from different sides: {1:8, 2:2} with
    // {1:3, 2:4} gives {1:8, 2:4}.
    const std::vector<MergeCase> cases = {
        {{Version(1, 5), Version(3, 1)},
         {Version(1, 2), Version(2, 7), Version(4, 4)},
         "{1:5, 2:7, 3:1, 4:4}"},
        {{}, {Version(1, 2)}, "{1:2}"},
        {{Version(1, 2)}, {}, "{1:2}"},
        {{Version(5, 1), Version(6, 1)}, {Version(1, 9), Version(2, 9)}, "{1:9, 2:9, 5:1, 6:1}"},
        {{Version(1, 1), Version(9, 1)}, {Version(5, 5)}, "{1:1, 5:5, 9:1}"},
        {{Version(1, 8), Version(2, 2)}, {Version(1, 3), Version(2, 4)}, "{1:8, 2:4}"},
    };
    for (const MergeCase& merge : cases)
    {
        SCOPED_TRACE(merge.left.ToString() + " with " + merge.right.ToString());
        // Merge changes its object in place, so a copy is merged and the original row remains for
        // the reversed run.
        VersionVector merged = merge.left;
        merged.Merge(merge.right);
        EXPECT_EQ(merged.ToString(), merge.merged);
        // Taking the larger counter does not depend on direction, so merging the other way round
        // must give the same text.
        VersionVector reversed = merge.right;
        reversed.Merge(merge.left);
        EXPECT_EQ(reversed.ToString(), merge.merged);
    }
}

TEST(VersionVectorTest, CoverageAndStrictDominance)
{
    // The field covered is the expected IsCoveredBy and before the expected result of <. A row
    // with covered true and before false holds the same entries on both sides.
    struct CoverageCase
    {
        VersionVector left;
        VersionVector right;
        bool covered;
        bool before;
    };
    // Coverage looks at entries and not at their meaning: {1:0} is not covered by {} or {2:0},
    // although a zero counter equals an absent node under ==. In the row with {2:1} against nodes
    // 1 and 3, the search must notice that node 2 is missing between them.
    const std::vector<CoverageCase> cases = {
        {{Version(1, 5), Version(2, 3)}, {Version(1, 5), Version(2, 4), Version(3, 1)}, true, true},
        {{Version(1, 5)}, {Version(1, 5)}, true, false},
        {{Version(1, 5), Version(2, 0)}, {Version(1, 5), Version(2, 0)}, true, false},
        {{Version(1, 5)}, {Version(1, 6)}, true, true},
        {{Version(1, 5), Version(3, 2)}, {Version(1, 5), Version(2, 0), Version(3, 2)}, true, true},
        {{Version(1, 6)}, {Version(1, 5), Version(2, 1)}, false, false},
        {{Version(1, 5), Version(2, 1)}, {Version(1, 5)}, false, false},
        {{Version(2, 1)}, {Version(1, 5), Version(3, 1)}, false, false},
        {{Version(1, 0)}, {Version(2, 0)}, false, false},
        {{}, {}, true, false},
        {{Version(1, 0)}, {}, false, false},
    };
    for (const CoverageCase& coverage : cases)
    {
        SCOPED_TRACE(coverage.left.ToString() + " by " + coverage.right.ToString());
        EXPECT_EQ(coverage.left.IsCoveredBy(coverage.right), coverage.covered);
        EXPECT_EQ(coverage.left < coverage.right, coverage.before);
    }
}

TEST(VersionVectorTest, EqualityIgnoresZeroCountersOnBothSides)
{
    struct EqualityCase
    {
        VersionVector left;
        VersionVector right;
        bool equal;
    };
    // Zero entries are skipped wherever they stand: {0:0, 1:5} equals {1:5, 9:0} with one at the
    // start on the left and one at the end on the right. An unmatched entry with a counter above
    // zero makes the vectors differ.
    const std::vector<EqualityCase> cases = {
        {{Version(1, 5)}, {Version(1, 5), Version(2, 0)}, true},
        {{Version(0, 0), Version(1, 5)}, {Version(1, 5), Version(9, 0)}, true},
        {{Version(5, 0)}, {}, true},
        {{}, {}, true},
        {{Version(1, 5)}, {Version(1, 5), Version(2, 1)}, false},
        {{Version(1, 5), Version(2, 1)}, {Version(1, 5)}, false},
    };
    for (const EqualityCase& equality : cases)
    {
        SCOPED_TRACE(equality.left.ToString() + " == " + equality.right.ToString());
        EXPECT_EQ(equality.left == equality.right, equality.equal);
        // Equality must be symmetric, so an entry left over on either side has to be examined.
        EXPECT_EQ(equality.right == equality.left, equality.equal);
    }
}

TEST(VersionVectorTest, StoredBytesFollowTheKeyStack)
{
    // The second entry has a different value in each byte, so a swapped or misplaced byte shows.
    // It fits the wide form only, which is why the V2 row has values of its own.
    const VersionVector vector{Version(1, 5), Version(0x01020304u, 0x1112131415161718u)};
    struct BytesCase
    {
        KeyStackVersion keyStack;
        VersionVector vector;
        std::string bytes;
    };
    // The count takes eight bytes under both key stacks and only the entries change width: 8 plus
    // 2 times 12 gives 32 bytes under V3, and 8 plus 2 times 8 gives 24 under V2.
    const std::vector<BytesCase> cases = {
        {KeyStackVersion::V3, {}, VectorBytes({0, 0, 0, 0, 0, 0, 0, 0})},
        {KeyStackVersion::V3, vector,
         VectorBytes({2,    0,    0,    0,    0,    0,    0,    0,    5,    0,    0,
                      0,    0,    0,    0,    0,    1,    0,    0,    0,    0x18, 0x17,
                      0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x04, 0x03, 0x02, 0x01})},
        {KeyStackVersion::V2,
         {Version(1, 5), Version(0x0304, 0x131415161718u)},
         VectorBytes({2, 0, 0, 0, 0,    0,    0,    0,    5,    0,    0,    0,
                      0, 0, 1, 0, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x04, 0x03})},
    };
    for (const BytesCase& stored : cases)
    {
        SCOPED_TRACE(stored.vector.ToString() + " under key stack " + stored.keyStack.ToString());
        // The bytes carry no mark of their widths, so the key stack used for writing must also be
        // current for reading.
        ScopedKeyStackVersion keyStack(stored.keyStack);
        EXPECT_EQ(SerializedVector(stored.vector), stored.bytes);
        const MemRange range(stored.bytes.data(), stored.bytes.size());
        // The text is compared because == would overlook an entry with a zero counter.
        EXPECT_EQ(VersionVector::Deserialize(range).ToString(), stored.vector.ToString());
        // Trailing bytes after the vector belong to whoever follows it.
        const std::string followed = stored.bytes + "tail";
        EXPECT_EQ(VersionVector::Deserialize(MemRange(followed.data(), followed.size())).ToString(),
                  stored.vector.ToString());
    }
}

TEST(VersionVectorTest, SerializeWritesAtTheOffsetOrNothing)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
    MutableBuffer buffer(MemRange("head", 4));
    // The result is the end position: 4 bytes of "head", 8 of count and 8 for one narrow entry.
    EXPECT_EQ(VersionVector{Version(1, 5)}.Serialize(buffer, 4), 20u);
    EXPECT_EQ(std::string(buffer.GetBegin(), 4), "head");
    // This range skips the 4 bytes of "head" and takes the 16 that the vector occupies.
    EXPECT_EQ(VersionVector::Deserialize(MemRange(buffer.GetMemRange(), 4, 16)).ToString(),
              "{1:5}");

    // The narrow form cannot hold node 65536: the buffer keeps what it held.
    const std::string before(buffer.GetBegin(), buffer.GetSize());
    // The first entry fits and the second does not, so writing entry by entry until the failure
    // would leave a partial vector behind. The round brackets also keep the comma between the
    // entries from splitting the arguments of the macro.
    EXPECT_THROW(VersionVector({Version(1, 5), Version(65536, 1)}).Serialize(buffer, 4),
                 SerializationException);
    EXPECT_EQ(std::string(buffer.GetBegin(), buffer.GetSize()), before);
}

TEST(VersionVectorTest, DeserializeRefusesDamagedBytes)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const std::string count1 = VectorBytes({1, 0, 0, 0, 0, 0, 0, 0});
    const std::string count2 = VectorBytes({2, 0, 0, 0, 0, 0, 0, 0});
    // One wide entry, 1:5, with eight counter bytes and then four id bytes; node2 differs from it
    // in the id alone.
    const std::string node1 = VectorBytes({5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    const std::string node2 = VectorBytes({5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    // A count that would need exabytes: refused before any allocation.
    const std::string huge = VectorBytes({0, 0, 0, 0, 0, 0, 0, 0x20}) + node1;
    // Multiplied by the 12 bytes of an entry, this count and the 2 to the power 61 above both
    // overflow 64 bits. The limit must therefore come from the number of entries the bytes can
    // hold, not from that product.
    const std::string maxCount = VectorBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    struct DamagedCase
    {
        std::string what;
        std::string bytes;
        std::string message;
    };
    // A count larger than the complete entries present is refused, even if a single byte is
    // missing, as with 11 of 12. Node ids must rise strictly, so a repeated id fails like a wrong
    // order; accepting either would break the rule of one sorted entry per node.
    const std::vector<DamagedCase> cases = {
        {"count past the entries", count2 + node1,
         "Unable to deserialize VersionVector: the count exceeds the stored entries"},
        {"ends inside an entry", count1 + node1.substr(0, 11),
         "Unable to deserialize VersionVector: the count exceeds the stored entries"},
        {"huge count", huge,
         "Unable to deserialize VersionVector: the count exceeds the stored entries"},
        {"largest count", maxCount + node1,
         "Unable to deserialize VersionVector: the count exceeds the stored entries"},
        {"unsorted", count2 + node2 + node1,
         "Unable to deserialize VersionVector: node ids are not in strictly ascending order"},
        {"repeated", count2 + node2 + node2,
         "Unable to deserialize VersionVector: node ids are not in strictly ascending order"},
    };
    for (const DamagedCase& damaged : cases)
    {
        SCOPED_TRACE(damaged.what);
        EXPECT_EQ(ThrownMessage<SerializationException>([&] {
                      VersionVector::Deserialize(
                          MemRange(damaged.bytes.data(), damaged.bytes.size()));
                  }),
                  damaged.message);
    }
    // With fewer than eight bytes the count itself cannot be read. This failure is expected as
    // std::bad_cast, while the rows above expect SerializationException with a message.
    for (std::size_t size : {0, 1, 7})
    {
        SCOPED_TRACE(size);
        EXPECT_THROW(VersionVector::Deserialize(MemRange(count1.data(), size)), std::bad_cast);
    }
}

} // namespace
