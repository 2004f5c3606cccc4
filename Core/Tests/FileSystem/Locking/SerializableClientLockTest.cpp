/*
 * Checks the order, the text and the tuple form of a client lock, which covers either a whole file
 * or a range of offsets. The optional range decides all three: without it a lock sorts ahead of
 * every ranged one, prints only its file id and becomes a tuple of one element.
 */
#include "FileSystem/Locking/SerializableClientLock.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace SerializableClientLockTestLocal {

class SerializableClientLockTest : public ::testing::Test
{
protected:
    // Declared ahead of the ids, so it is constructed before them and destroyed after them.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    // In FileId order: node ids first, then counters.
    const FileId fileA{1, 5};
    const FileId fileB{1, 6};
    // Higher node but lowest counter: comparing counters first would wrongly put it ahead of
    // fileA.
    const FileId fileC{2, 1};
};

ClientLock Whole(const FileId& fileId)
{
    return ClientLock{fileId, std::nullopt};
}

ClientLock Ranged(const FileId& fileId, std::uint64_t first, std::uint64_t last)
{
    return ClientLock{fileId, std::make_pair(first, last)};
}

TEST_F(SerializableClientLockTest, WholeFileLocksComeFirstThenFilesThenOffsets)
{
    // Whole(fileC) before Ranged(fileA, 0, 9) shows that having a range outweighs the file id. End
    // 9 before 10 needs a numeric comparison, and (0, 10) before (1, 2) lets the start decide
    // before the end.
    const std::vector<ClientLock> ascending = {
        Whole(fileA),         Whole(fileB),        Whole(fileC),        Ranged(fileA, 0, 9),
        Ranged(fileA, 0, 10), Ranged(fileA, 1, 2), Ranged(fileB, 0, 0), Ranged(fileC, 0, 0),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i)
    {
        // Takes every pair in both directions, and each lock against itself, which must be equal
        // and not less.
        for (std::size_t j = 0; j < ascending.size(); ++j)
        {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << ascending[i] << "vs " << ascending[j];
            EXPECT_EQ(ascending[i] == ascending[j], i == j)
                << ascending[i] << "vs " << ascending[j];
        }
    }
    // Two separately built locks are equal by value; the loop only found an element equal to
    // itself.
    EXPECT_EQ(Ranged(fileA, 3, 4), Ranged(fileA, 3, 4));
}

TEST_F(SerializableClientLockTest, TextForm)
{
    std::ostringstream whole;
    whole << Whole(fileA);
    EXPECT_EQ(whole.str(), "File id: 1:5 ");
    std::ostringstream ranged;
    ranged << Ranged(fileC, 4096, 8191);
    EXPECT_EQ(ranged.str(), "File id: 2:1 Start: 4096 End: 8191 ");
}

TEST_F(SerializableClientLockTest, TuplesOfOneAndThreeElementsRoundTrip)
{
    // The range 0 to 0 must not turn into a whole-file lock, and UINT64_MAX must keep its full
    // width.
    for (const ClientLock& lock : {Whole(fileA), Ranged(fileC, 0, 0), Ranged(fileB, 7, UINT64_MAX)})
    {
        const Tuple tuple = SerializableClientLock::Serialize(lock);
        EXPECT_EQ(tuple.Count(), lock.range.has_value() ? 3u : 1u);
        const ClientLock back = SerializableClientLock::Deserialize(tuple);
        EXPECT_EQ(back, lock);
        EXPECT_EQ(back.range, lock.range);
    }
    EXPECT_EQ(SerializableClientLock::Deserialize(MakeTuple(fileC)).range, std::nullopt);
}

TEST_F(SerializableClientLockTest, MalformedTuplesThrow)
{
    // The first three have zero, two and four elements; the last two have a valid count but no
    // file id in front.
    for (const Tuple& tuple :
         {Tuple(), MakeTuple(fileA, std::uint64_t{1}),
          MakeTuple(fileA, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}),
          // A file id that is none would be read from the element's payload address.
          MakeTuple(std::uint64_t{1}), MakeTuple("text", std::uint64_t{1}, std::uint64_t{2})})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { SerializableClientLock::Deserialize(tuple); }),
                  "Invalid client lock format")
            << tuple;
    }
    // Count and file id are right here, and only the type of the first offset is wrong.
    EXPECT_THROW(SerializableClientLock::Deserialize(MakeTuple(fileA, "first", std::uint64_t{2})),
                 std::runtime_error);
}

} // namespace SerializableClientLockTestLocal
