/*
 * Checks a wrapper that takes one batch of key and value pairs, bounded by a count and a byte
 * limit, and can be walked again from its start. One table of limits runs through both forms: a
 * wrapper that owns copies read from a source iterator, and one that holds views of tuples kept by
 * the caller. Both must choose the same pairs and give the same answer to HasMore.
 */
#include "KeyStore/Wrappers/IteratorTupleWrapper.h"

#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The largest value stands for no limit, for the count as well as for the bytes.
constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();

// Five pairs; the third value is large.
std::vector<std::pair<Tuple, Tuple>> Entries()
{
    std::vector<std::pair<Tuple, Tuple>> entries;
    for (int i = 0; i < 5; ++i)
    {
        // Values have 3 characters except the one at index 2, which has 100, so a byte limit that
        // suits its neighbours cannot hold it.
        entries.emplace_back(MakeTuple("k" + std::to_string(i)),
                             MakeTuple(std::string(i == 2 ? 100 : 3, 'v')));
    }
    return entries;
}

// Key and value together, the measure by which the byte limits in the table are computed.
std::uint64_t SizeOf(const std::pair<Tuple, Tuple>& entry)
{
    return entry.first.GetSize() + entry.second.GetSize();
}

// A source over the entries with its own answers to HasMore and IsBypassed.
class ListSource final : public TupleIterator
{
public:
    ListSource(const std::vector<std::pair<Tuple, Tuple>>& entries, bool hasMore, bool bypassed)
        : entries(entries)
        , hasMore(hasMore)
        , bypassed(bypassed)
    {}
    bool IsValid() const override { return position < entries.size(); }
    // Both flags are fixed answers and do not follow the position, so a source can claim to have
    // more even when it is exhausted.
    bool HasMore() const override { return hasMore; }
    bool IsBypassed() const override { return bypassed; }
    ConstTuple GetKey() const override { return entries[position].first; }
    ConstTuple GetValue() const override { return entries[position].second; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }

    // A reference, so the vector must outlive the source. The position below is public so that a
    // test can start the source midway.
    const std::vector<std::pair<Tuple, Tuple>>& entries;
    std::size_t position = 0;
    bool hasMore;
    bool bypassed;
};

// Starts where the iterator stands and leaves it past the end, so a second walk needs MoveFirst.
std::vector<std::string> Walk(TupleIterator& iterator)
{
    std::vector<std::string> keys;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        keys.push_back(iterator.GetKey().Get(0).TextAsString());
    }
    return keys;
}

struct LimitCase
{
    const char* name;
    std::size_t skip; // entries the source has moved past before the wrapper reads it
    std::uint64_t maxCount;
    // The byte limit as the sizes of the first n entries read, plus an offset.
    std::size_t bytesOfEntries;
    // Signed, so that a row can ask for a limit one byte short of a whole number of entries.
    std::int64_t bytesOffset;
    bool sourceHasMore;
    std::vector<std::string> keys;
    bool hasMore;
};

// A pair that fills the byte limit exactly is still taken; with one byte less, only k0 fits. The
// first pair is taken even if it exceeds the limit: with 10 bytes, k2 and its 100 characters come
// alone. When a limit ends the batch HasMore is true, and k4 under a 1-byte limit reports true
// even though nothing follows it. A batch that takes all that is left passes on the source's
// answer.
const LimitCase LimitCases[] = {
    {"NoLimits", 0, None, 5, 0, false, {"k0", "k1", "k2", "k3", "k4"}, false},
    {"CountZero", 0, 0, 5, 0, false, {}, true},
    {"CountTwoOfFive", 0, 2, 5, 0, false, {"k0", "k1"}, true},
    {"CountEqualToWhatIsLeft", 3, 2, 5, 0, false, {"k3", "k4"}, false},
    {"ExhaustedSourceTellsItsOwnHasMore", 5, None, 5, 0, true, {}, true},
    {"ExhaustedSourceWithoutMore", 5, None, 5, 0, false, {}, false},
    {"BytesExactlyTwoEntriesTakeOneFill", 0, None, 2, 0, false, {"k0", "k1"}, true},
    {"BytesOneShortOfTwoEntries", 0, None, 2, -1, false, {"k0"}, true},
    {"OversizedFirstComesAlone", 2, None, 0, 10, false, {"k2"}, true},
    {"OversizedFirstAloneAtTheEnd", 4, None, 0, 1, false, {"k4"}, true},
    {"OversizedLaterIsLeftOut", 1, None, 1, 10, false, {"k1"}, true},
};

class IteratorTupleWrapperLimits : public ::testing::TestWithParam<LimitCase>
{
protected:
    std::uint64_t MaxBytes(const LimitCase& row) const
    {
        // Five entries with offset 0 mean no limit. Returning early also keeps the loop in range:
        // with skip 3 it would otherwise read up to index 7 of five entries.
        if (row.bytesOfEntries == 5 && row.bytesOffset == 0)
        {
            return None;
        }
        std::uint64_t bytes = 0;
        for (std::size_t i = row.skip; i < row.skip + row.bytesOfEntries; ++i)
        {
            bytes += SizeOf(entries[i]);
        }
        // With bytesOfEntries 0 the sum is 0 and the offset alone is the limit, as in the row with
        // 10 bytes for k2.
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes) + row.bytesOffset);
    }

    const std::vector<std::pair<Tuple, Tuple>> entries = Entries();
};

TEST_P(IteratorTupleWrapperLimits, OwnedCopyTakesOneBatchFromTheSourcesPosition)
{
    const LimitCase& row = GetParam();
    std::unique_ptr<IteratorTupleWrapper<Tuple>> wrapper;
    {
        // The copy outlives its source.
        const std::vector<std::pair<Tuple, Tuple>> scratch = entries;
        ListSource source(scratch, row.sourceHasMore, true);
        // Set before the wrapper is built, because its constructor reads the batch from the
        // source's current position.
        source.position = row.skip;
        wrapper =
            std::make_unique<IteratorTupleWrapper<Tuple>>(source, row.maxCount, MaxBytes(row));
    }
    EXPECT_EQ(Walk(*wrapper), row.keys);
    EXPECT_EQ(wrapper->HasMore(), row.hasMore);
    EXPECT_TRUE(wrapper->IsBypassed());
    // Moving on from the end must leave the wrapper invalid. MoveFirst then returns to the first
    // pair of the batch, k3 for skip 3, and not to the first one of the source.
    wrapper->MoveNext();
    EXPECT_FALSE(wrapper->IsValid());
    wrapper->MoveFirst();
    EXPECT_EQ(Walk(*wrapper), row.keys);
}

TEST_P(IteratorTupleWrapperLimits, ViewsTakeTheSameBatch)
{
    const LimitCase& row = GetParam();
    IteratorTupleWrapper<ConstTuple>::Pairs views;
    // There is no source to position here, so the skipped entries are left out of the list. The
    // views refer to the fixture's tuples, which outlive the wrapper.
    for (std::size_t i = row.skip; i < entries.size(); ++i)
    {
        views.emplace_back(entries[i].first, entries[i].second);
    }
    IteratorTupleWrapper<ConstTuple> wrapper(views, row.maxCount, MaxBytes(row), row.sourceHasMore,
                                             false);
    EXPECT_EQ(Walk(wrapper), row.keys);
    EXPECT_EQ(wrapper.HasMore(), row.hasMore);
    EXPECT_FALSE(wrapper.IsBypassed());
    wrapper.MoveFirst();
    EXPECT_EQ(Walk(wrapper), row.keys);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IteratorTupleWrapperLimits, ::testing::ValuesIn(LimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without limits the single pair is taken whole, so the flags given by the caller come back
// unchanged.
TEST(IteratorTupleWrapperViews, AnswerTheFlagsTheyWereGiven)
{
    const std::vector<std::pair<Tuple, Tuple>> entries = Entries();
    IteratorTupleWrapper<ConstTuple> wrapper({{entries[0].first, entries[0].second}}, None, None,
                                             true, true);
    EXPECT_TRUE(wrapper.HasMore());
    EXPECT_TRUE(wrapper.IsBypassed());
    // The views point at the creator's bytes.
    EXPECT_EQ(wrapper.GetValue().GetData(), entries[0].second.GetData());
}

} // namespace
