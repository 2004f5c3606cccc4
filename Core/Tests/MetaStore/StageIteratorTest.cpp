/*
 * Tests the limiter that bounds a copy and the iterator that copies a source's entries when it is
 * constructed. A list-backed source supplies entries of a chosen number and size and has a
 * settable position, tag and marks. The copy reads the source from its first entry until the
 * limits, the end or a keyless entry stop it, and then walks both ways without the source. Several
 * tests therefore destroy the source before reading the copy. The iterator that holds nothing is
 * covered at the end.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/Iterators/StageNullIterator.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace StageIteratorTestLocal {

namespace {

// A source over a fixed list of entries whose position can be set, with its own tag and marks.
class ListIterator : public StageIterator
{
public:
    explicit ListIterator(std::vector<BoxedKeyValue> entries, bool more = false)
        : entries(std::move(entries))
        , more(more)
    {}

    // GetKey and GetValue index the list without a check, so callers must ask this first.
    bool IsValid() const override { return position < entries.size(); }
    bool HasMore() const override { return more; }
    bool IsBypassed() const override { return bypassed; }
    ConstBoxedKey GetKey() const override { return entries[position].key; }
    ConstBoxedValue GetValue() const override { return entries[position].value; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }
    // Differs from the 0 of the null iterator and the -1 of a copy made from a producer, so a tag
    // taken over from this source can be recognised.
    std::int32_t GetTag() const override { return 42; }
    void SetBypassed(bool value) override { bypassed = value; }

    std::vector<BoxedKeyValue> entries;
    // Public so that a test can leave the source in mid-list before it is copied.
    std::size_t position = 0;
    bool more;
    bool bypassed = false;
};

// Entries whose key and value bring each one to exactly `entrySize` bytes.
std::vector<BoxedKeyValue> MakeEntries(std::size_t count, std::size_t entrySize = 0)
{
    // An entrySize of 0, or one below the bare entry's size, skips the padding and leaves the
    // value an empty string.
    std::vector<BoxedKeyValue> entries;
    for (std::size_t i = 0; i < count; ++i)
    {
        // The index is the key, so keys are distinct and ascending, and a test can read an entry's
        // place back from its key.
        const Tuple key = MakeTuple(static_cast<std::uint32_t>(i));
        BoxedKeyValue entry = BoxedKeyValue::Make(KeySpaces::App, key, MakeTuple(std::string()));
        if (entrySize > entry.GetByteSize())
        {
            // Fills the whole shortfall first, then measures again. If a bare entry took 20 bytes
            // and 60 were wanted, 40 characters would be tried; a result of 61 gives an excess of
            // 1, and 39 characters remain.
            const std::string padding(entrySize - entry.GetByteSize(), 'x');
            entry = BoxedKeyValue::Make(KeySpaces::App, key, MakeTuple(padding));
            // The text element's length prefix may have grown by a byte or more.
            const std::size_t excess = entry.GetByteSize() - entrySize;
            entry = BoxedKeyValue::Make(KeySpaces::App, key,
                                        MakeTuple(padding.substr(0, padding.size() - excess)));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

TEST(IteratorLimiterTest, AcceptsAtLeastTwoAndTheEntryCrossingTheSize)
{
    struct Case
    {
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        std::size_t accepted;
    };
    // With 60-byte entries the running sizes are 60, 120, 180. A limit of 150 is still open at
    // 120, so the third entry is taken and crosses it, while 100 is already passed at 120.
    // Reaching 180 exactly also stops. The first two cases would stop sooner but for the minimum
    // of two.
    const std::vector<Case> cases = {
        {0, 0, 2}, {1, 1000, 2}, {10, 150, 3}, {10, 100, 2}, {10, 180, 3}, {4, 10000, 4},
    };
    // Six entries are more than any case accepts, so the loop below ends by a refusal and not for
    // lack of entries.
    const std::vector<BoxedKeyValue> entries = MakeEntries(6, 60);
    ASSERT_EQ(entries[0].GetByteSize(), 60u);
    for (const auto& testCase : cases)
    {
        IteratorLimiter limiter(IteratorLimits{testCase.maxKeys, testCase.maxSize});
        std::size_t accepted = 0;
        while (accepted < entries.size() &&
               limiter.Accept(entries[accepted].key, entries[accepted].value))
        {
            ++accepted;
        }
        EXPECT_EQ(accepted, testCase.accepted) << testCase.maxKeys << "/" << testCase.maxSize;
        // The loop ended on a refused entry, which must not have been added to the count or the
        // size.
        EXPECT_EQ(limiter.GetCount(), accepted);
        EXPECT_EQ(limiter.GetSize(), accepted * 60);
        EXPECT_TRUE(limiter.IsLimitReached());
    }
}

TEST(StagePersistentIteratorTest, LimitsDecideHasMore)
{
    ListIterator three(MakeEntries(3));
    const StagePersistentIterator cut(three, IteratorLimits{0, 0});
    EXPECT_EQ(cut.GetCount(), 2u);
    // The zero limits still let two entries through, and the third, left behind in the source, is
    // what makes this true.
    EXPECT_TRUE(cut.HasMore());

    ListIterator two(MakeEntries(2));
    const StagePersistentIterator whole(two, IteratorLimits{0, 0});
    EXPECT_EQ(whole.GetCount(), 2u);
    // The limits are just as exhausted as before, but the source has nothing left. HasMore must
    // reflect remaining data, not a full limiter.
    EXPECT_FALSE(whole.HasMore());
    EXPECT_EQ(whole.GetTotalSize(), two.entries[0].GetByteSize() + two.entries[1].GetByteSize());

    // A source entry without an unboxed key ends the copy as the end of the source does.
    std::vector<BoxedKeyValue> gapped = MakeEntries(3);
    // Entry 2 is still good behind the gap, yet it is neither copied nor reported as more data.
    gapped[1] = BoxedKeyValue();
    ListIterator keyless(std::move(gapped));
    // A null second argument sets no limit on the copy.
    const StagePersistentIterator stopped(keyless, nullptr);
    EXPECT_EQ(stopped.GetCount(), 1u);
    EXPECT_FALSE(stopped.HasMore());

    // The source's own more-data flag passes through.
    ListIterator empty({}, true);
    const StagePersistentIterator none(empty, nullptr);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetCount(), 0u);
    EXPECT_TRUE(none.HasMore());
}

TEST(StagePersistentIteratorTest, CopiesFromTheFirstEntryAndOutlivesTheSource)
{
    auto source = std::make_unique<ListIterator>(MakeEntries(3));
    // Leaves the source on its last entry. The copy must rewind it, or it would hold one entry
    // instead of three.
    source->position = 2;
    source->SetBypassed(true);
    StagePersistentIterator copy(*source, nullptr);
    // An owned copy taken before the source goes away, so that the comparison below does not read
    // freed entries.
    const BoxedKey firstKey(source->entries[0].key);
    source.reset();

    EXPECT_EQ(copy.GetTag(), 42);
    EXPECT_TRUE(copy.IsBypassed());
    ASSERT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.GetKey(), firstKey);
    // Stepping back from the first entry leaves the iterator invalid instead of staying put, and
    // MoveLast can bring it back from there.
    copy.MovePrev();
    EXPECT_FALSE(copy.IsValid());
    copy.MoveLast();
    ASSERT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.GetKey().GetKey().Get(0).GetWord(), 2u);
    copy.MoveNext();
    EXPECT_FALSE(copy.IsValid());

    ListIterator empty({});
    StagePersistentIterator nothing(empty, nullptr);
    // There is no last entry to go to, so the position must not become one that counts as valid.
    nothing.MoveLast();
    EXPECT_FALSE(nothing.IsValid());
}

TEST(StagePersistentIteratorTest, CopiesEveryEntryWholeWhateverItsSize)
{
    // Small entries by the thousand, an absent value, an empty value tuple and entries larger
    // than any block the copies are kept in, in both orders of small and large.
    std::vector<BoxedKeyValue> entries = MakeEntries(3000, 40);
    // The numbers from 5000 up lie beyond the 0 to 2999 used by MakeEntries, so the keys stay
    // distinct.
    entries.emplace_back(BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{5000})), BoxedValue());
    BoxedValue emptyTuple = BoxedValue::FromValue(ConstTuple());
    // The version is all this value carries besides an empty tuple, so a copy that skipped values
    // without content would fail the GetSTime check below.
    emptyTuple.SetSTime(Version(1, 2));
    entries.emplace_back(BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{5001})),
                         std::move(emptyTuple));
    // The sizes go large, small, large, so a small entry is stored both after and before a large
    // one.
    for (const std::size_t size : {std::size_t{300 * 1024}, std::size_t{7}, std::size_t{1 << 20}})
    {
        entries.push_back(BoxedKeyValue::Make(
            KeySpaces::App, MakeTuple(static_cast<std::uint32_t>(6000 + entries.size())),
            MakeTuple(std::string(size, 'b'))));
    }
    std::uint64_t totalSize = 0;
    for (const BoxedKeyValue& entry : entries)
    {
        totalSize += entry.GetByteSize();
    }
    // The source gets its own copy of the list, which leaves `entries` for comparison once the
    // source is destroyed.
    auto source = std::make_unique<ListIterator>(entries);
    StagePersistentIterator copy(*source, nullptr);
    source.reset();

    ASSERT_EQ(copy.GetCount(), entries.size());
    EXPECT_EQ(copy.GetTotalSize(), totalSize);
    for (const BoxedKeyValue& entry : entries)
    {
        ASSERT_TRUE(copy.IsValid());
        EXPECT_EQ(copy.GetKey(), entry.key);
        // Compares the boxed form as well, since the checks must cover both views of the key.
        EXPECT_EQ(copy.GetKey().GetBoxedKey().ToString(), entry.key.GetBoxedKey().ToString());
        EXPECT_EQ(copy.GetValue(), entry.value) << entry.key;
        EXPECT_EQ(copy.GetValue().IsEmpty(), entry.value.IsEmpty()) << entry.key;
        EXPECT_EQ(copy.GetValue().GetSTime(), entry.value.GetSTime()) << entry.key;
        copy.MoveNext();
    }
    EXPECT_FALSE(copy.IsValid());
}

// A copied key answers as the source's in every part, whatever the shape of its unboxed key, and
// views only the copy's bytes.
TEST(StagePersistentIteratorTest, CopiedKeysOfEveryShapeAnswerAsTheirSources)
{
    std::vector<BoxedKeyValue> entries;
    // The value is the same throughout, so the entries differ only in the shape of their keys.
    const auto add = [&entries](KeySpace space, Tuple key) {
        entries.emplace_back(BoxedKey(space, key), BoxedValue::FromValue(MakeTuple(1u)));
    };
    add(KeySpaces::App, MakeTuple(std::uint32_t{1}));
    add(KeySpaces::App, MakeTuple(std::string("folder"), std::uint64_t{7}, std::string("name")));
    add(KeySpaces::App, MakeTuple(MakeTuple(std::string("nested"), 3u), std::string("tail")));
    add(KeySpaces::CacheRange, MakeTuple(MakeTuple(std::uint8_t{1}, std::string("e")),
                                         MakeTuple(std::uint8_t{1}, std::string("b"))));
    add(KeySpaces::SnapView, MakeTuple(std::string(300, 'k')));
    auto source = std::make_unique<ListIterator>(entries);
    StagePersistentIterator copy(*source, nullptr);
    std::vector<std::string> texts;
    for (const BoxedKeyValue& entry : entries)
    {
        texts.push_back(entry.key.ToString());
    }
    source.reset();
    for (std::size_t n = 0; n < entries.size(); ++n, copy.MoveNext())
    {
        ASSERT_TRUE(copy.IsValid());
        const ConstBoxedKey key = copy.GetKey();
        EXPECT_EQ(key.ToString(), texts[n]);
        EXPECT_EQ(key.GetSpace(), entries[n].key.GetSpace());
        EXPECT_EQ(key.GetKey().ToString(), entries[n].key.GetKey().ToString());
        EXPECT_EQ(key.GetBoxedKey().ToString(), entries[n].key.GetBoxedKey().ToString());
        // Equal end addresses show that the unboxed key is a view of the tail of the copied tuple,
        // not bytes held elsewhere.
        EXPECT_EQ(key.GetKey().GetData() + key.GetKey().GetSize(),
                  key.GetBoxedKey().GetData() + key.GetBoxedKey().GetSize())
            << "the unboxed key ends where the copied tuple ends";
    }
    EXPECT_FALSE(copy.IsValid());
}

TEST(StagePersistentIteratorTest, CopiesOfEveryCountWalkBothWays)
{
    // Counts on either side of where the copies' storage grows.
    for (const std::uint32_t count : {1u, 7u, 8u, 9u, 23u, 24u, 25u, 56u, 1000u})
    {
        const std::vector<BoxedKeyValue> entries = MakeEntries(count);
        ListIterator source(entries);
        StagePersistentIterator copy(source, nullptr);
        ASSERT_EQ(copy.GetCount(), count);
        for (std::uint32_t n = 0; n < count; ++n, copy.MoveNext())
        {
            ASSERT_TRUE(copy.IsValid()) << count;
            ASSERT_EQ(copy.GetKey(), entries[n].key) << count << " at " << n;
            ASSERT_EQ(copy.GetValue(), entries[n].value) << count << " at " << n;
        }
        EXPECT_FALSE(copy.IsValid()) << count;
        copy.MoveLast();
        // The test runs before the decrement, so the body sees count - 1 down to 0 and the
        // unsigned counter is not used after it wraps. The last MovePrev steps off the first
        // entry, which the check after the loop expects.
        for (std::uint32_t n = count; n-- > 0; copy.MovePrev())
        {
            ASSERT_TRUE(copy.IsValid()) << count;
            ASSERT_EQ(copy.GetKey(), entries[n].key) << count << " back at " << n;
        }
        EXPECT_FALSE(copy.IsValid()) << count;
    }
}

TEST(StagePersistentIteratorTest, ProducerEndsAtAKeylessEntry)
{
    std::vector<BoxedKeyValue> entries = MakeEntries(2);
    // Has a key space but an empty key, which marks the end. The good entry added after it must
    // not be reached.
    entries.emplace_back(BoxedKey(KeySpaces::App, ConstTuple()), BoxedValue());
    entries.push_back(MakeEntries(1)[0]);
    std::size_t next = 0;
    // The index has no bound of its own, so the copy must stop asking at the keyless entry, the
    // third call.
    const StagePersistentIterator produced([&] { return entries[next++]; }, nullptr);
    EXPECT_EQ(produced.GetCount(), 2u);
    EXPECT_FALSE(produced.HasMore());
    // A producer has no tag to take over, so the copy reports -1.
    EXPECT_EQ(produced.GetTag(), -1);
    EXPECT_FALSE(produced.IsBypassed());
}

TEST(StageNullIteratorTest, HoldsNothing)
{
    const auto forward = StageNullIterator::CreateIterator();
    const auto reverse = StageNullIterator::CreateReverseIterator();
    EXPECT_FALSE(forward->IsValid());
    EXPECT_FALSE(reverse->HasMore());
    EXPECT_EQ(forward->GetTag(), 0);
    // Reading without a current entry throws instead of returning an empty key, so callers must
    // check IsValid first.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { (void)forward->GetKey(); }),
              "The current state is not valid for this operation.");
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { (void)reverse->GetValue(); }),
              "The current state is not valid for this operation.");
}

} // namespace

} // namespace StageIteratorTestLocal
