/*
 * Checks which records the version stage shows when a key range is read forward or backward.
 * Opening the store in the fixture writes a time record, then the tests put raw records beneath
 * the stage and walk its iterators, collecting the keys as text. The stage hides deleted records
 * and those of internal key spaces by filtering the iterators of the stage below, and the last
 * test drives those filtering iterators directly. A record must be readable as a boxed value
 * before it can be judged, so malformed ones raise an exception.
 */
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/MetaStore/MetaStoreVersionIterator.h"
#include "VersionTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace VersionIteratorTestLocal {

using namespace VersionTest;

namespace {
class VersionIteratorTest : public ::testing::Test
{
protected:
    VersionIteratorTest()
        : keyStore(MakeMemKeyStore())
        , chain(keyStore)
    {
        // Opening also stores our time record in space 21, which the raw counts below include.
        chain.store.Open();
    }

    // Goes around the version stage, which would otherwise stamp a time and turn deletes into
    // tombstones. The state and time are stored exactly as given.
    void Store(const BoxedKey& key, const BoxedValue& value)
    {
        keyStore->Put(key.GetBoxedKey().GetMemRange(), value.GetBoxedValue().GetMemRange());
    }

    // The whole key space range [first, last].
    static StageQuery Spaces(KeySpace first, KeySpace last, std::uint8_t flags = 0)
    {
        // The smallest and largest tuple elements as bounds take in every key of the spaces from
        // first to last.
        StageQuery query(BoxedRange(BoxedKey(first, MakeTuple(TupleElement::Min())),
                                    BoxedKey(last, MakeTuple(TupleElement::Max()))));
        query.flags = flags;
        return query;
    }

    // The keys from the iterator's position on, stepping with `step`.
    template <typename Iterator, typename Step>
    static std::vector<std::string> Walk(Iterator& iterator, Step step)
    {
        // The step is a member function pointer, so one loop serves both MoveNext and MovePrev.
        // The iterator is not rewound first.
        std::vector<std::string> keys;
        for (; iterator.IsValid(); (iterator.*step)())
        {
            keys.push_back(iterator.GetKey().ToString());
        }
        return keys;
    }

    std::vector<std::string> Forward(const StageQuery& query)
    {
        // The temporary iterator lives until the end of this full expression, so it outlasts the
        // walk.
        return Walk(*chain.version->GetIterator(query), &StageIterator::MoveNext);
    }
    std::vector<std::string> Backward(const StageQuery& query)
    {
        return Walk(*chain.version->GetReverseIterator(query), &StageReverseIterator::MovePrev);
    }

    std::shared_ptr<KeyStore> keyStore;
    VersionStore chain;
};

// A record without a state, such as b, is as live as one with state 0. State 2 hides d just as
// state 1 hides c.
TEST_F(VersionIteratorTest, OnlyLiveApplicationRecordsAreShownBothWays)
{
    Store(AppKey("a"), Value("a", Version(OurNode, 1), 0));
    Store(AppKey("b"), Value("b"));
    Store(AppKey("c"), Value("c", Version(OurNode, 2), 1));
    Store(AppKey("d"), Value("d", Version(OurNode, 3), 2));
    Store(Key(2, "e"), Value("e"));
    Store(Key(20, "f"), Value("f", std::nullopt, 1));
    Store(Key(KeySpaces::Counters, "g"), Value("g"));

    // The time record (space 21) and space 86 are the stages' own; c, d and f are deleted.
    EXPECT_EQ(Forward(Spaces(0, 255)),
              (std::vector<std::string>{"[App|1](\"a\")", "[App|1](\"b\")", "[Unknown|2](\"e\")"}));
    EXPECT_EQ(Backward(Spaces(0, 255)),
              (std::vector<std::string>{"[Unknown|2](\"e\")", "[App|1](\"b\")", "[App|1](\"a\")"}));

    // The raw records on request, forward only.
    const std::vector<std::string> raw = Forward(Spaces(0, 255, StageQuery::Unfiltered));
    // The seven records stored above plus the time record from Open.
    EXPECT_EQ(raw.size(), 8u);
    EXPECT_NE(std::find(raw.begin(), raw.end(), "[VerModTime|21](7)"), raw.end());
    // The reverse iterator pays no heed to the flag and still shows just the three live records.
    EXPECT_EQ(Backward(Spaces(0, 255, StageQuery::Unfiltered)).size(), 3u);

    // The store's users see the same through the store.
    EXPECT_EQ(chain.VisibleKeys(), (std::vector<std::string>{"(\"a\")", "(\"b\")"}));
}

TEST_F(VersionIteratorTest, TombstonesOnlyGiveAnInvalidIterator)
{
    Store(AppKey("a"), Value("a", std::nullopt, 1));
    Store(AppKey("b"), Value("b", std::nullopt, 1));
    EXPECT_TRUE(Forward(Spaces(1, 1)).empty());
    EXPECT_TRUE(Backward(Spaces(1, 1)).empty());
    // Space 21 does hold a record, the time record from Open, but it is internal and stays hidden.
    EXPECT_TRUE(Backward(Spaces(21, 21)).empty());
}

// From c one step back must land on a, passing the tombstone b without ever stopping on it. Going
// to the end or the start again has to apply the same filter.
TEST_F(VersionIteratorTest, ReverseStepsOverTombstones)
{
    Store(AppKey("a"), Value("a"));
    Store(AppKey("b"), Value("b", std::nullopt, 1));
    Store(AppKey("c"), Value("c"));
    const auto iterator = chain.version->GetReverseIterator(Spaces(1, 1));
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(iterator->GetKey().GetKey().ToString(), "(\"c\")");
    iterator->MovePrev();
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(iterator->GetKey().GetKey().ToString(), "(\"a\")");
    iterator->MoveLast();
    EXPECT_EQ(iterator->GetKey().GetKey().ToString(), "(\"c\")");

    // The forward iterator starts over likewise.
    const auto forward = chain.version->GetIterator(Spaces(1, 1));
    forward->MoveNext();
    EXPECT_EQ(forward->GetKey().GetKey().ToString(), "(\"c\")");
    forward->MoveFirst();
    EXPECT_EQ(forward->GetKey().GetKey().ToString(), "(\"a\")");
}

// Telling whether a record is live needs its state, which a plain tuple cannot give. The read
// fails loudly in both directions instead of leaving the key out.
TEST_F(VersionIteratorTest, MalformedRecordsFailTheRead)
{
    const Tuple plain = T("not boxed");
    keyStore->Put(AppKey("a").GetBoxedKey().GetMemRange(), plain.GetMemRange());
    EXPECT_THROW(Forward(Spaces(1, 1)), BadValueException);
    EXPECT_THROW(Backward(Spaces(1, 1)), BadValueException);
}

TEST(FilteredIteratorTest, EmptyFilterFailsOnceThereIsARecordToJudge)
{
    auto keyStore = MakeMemKeyStore();
    VersionStore chain(keyStore);
    chain.store.Open();
    StageQuery query(BoxedRange(BoxedKey(0, MakeTuple(TupleElement::Min())),
                                BoxedKey(255, MakeTuple(TupleElement::Max()))));
    // The range covers the time record that Open stored, so the constructor already has a record
    // to judge and calls the empty function.
    EXPECT_THROW(FilteredIterator<StageIterator>(chain.adapter->GetIterator(query), {}),
                 std::bad_function_call);
    // Nothing lies between x and y, so the filter is never called and the iterator is simply
    // invalid.
    query.range = BoxedRange(AppKey("x"), AppKey("y"));
    FilteredReverseIterator<StageReverseIterator> empty(chain.adapter->GetReverseIterator(query),
                                                        {});
    EXPECT_FALSE(empty.IsValid());
}
} // namespace

} // namespace VersionIteratorTestLocal
