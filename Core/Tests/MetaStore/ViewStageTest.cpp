/*
 * Registers ranges of keys on a view stage and checks which reads their generators answer and
 * which reach the stored records. A read's begin key picks the view, whose factory makes a
 * generator for that read; the generator is asked with first set to true, then with false until it
 * returns a record without key. The fixture's tests share five stored records and a log of
 * generator calls. The iterator tests drive MetaStoreViewIterator without a store, over a scripted
 * generator.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/MetaStore/MetaStoreView.h"
#include "MetaStore/MetaStore/MetaStoreViewIterator.h"
#include "MetaStore/StageChainTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ViewStageTestLocal {

using namespace StageChainTest;

namespace {

Tuple N(std::uint32_t number)
{
    return MakeTuple(number);
}

// Both ends belong to the range, so Range(10, 10) holds one key.
TupleRange Range(std::uint32_t begin, std::uint32_t end)
{
    return TupleRange(N(begin), N(end));
}

// Answers a read with one record: the read's begin key with the view's name as value. Notes
// every call in the log.
class NamingGenerator : public MetaStoreKvGenerator
{
public:
    // The log is held by reference and must outlive the generator, while name and range are the
    // generator's own.
    NamingGenerator(std::string name, TupleRange range, std::vector<std::string>& log)
        : name(std::move(name))
        , range(std::move(range))
        , log(log)
    {}

    // The empty record of the second call ends the read. A read from 15 in the view "first" logs
    // "first first" and "first next" and yields the one record 15.
    KeyValue Next(bool first) override
    {
        log.push_back(name + (first ? " first" : " next"));
        if (!first)
        {
            return {};
        }
        return KeyValue(range.begin, T(name));
    }

private:
    std::string name;
    TupleRange range;
    std::vector<std::string>& log;
};

// The view stage on the adapter over the in-memory store, with user records at 5, 15, ..., 45.
class ViewStageTest : public ::testing::Test
{
protected:
    ViewStageTest()
        : chain(false, [] {
            return std::vector<std::shared_ptr<MetaStoreStage>>{
                std::make_shared<MetaStoreView>(Logger("MetaStore"))};
        })
    {
        const auto batch = chain.Store().CreateWriteBatch();
        for (std::uint32_t key = 5; key < 50; key += 10)
        {
            batch->Put(N(key), T("stored"));
        }
        chain.Store().Commit(batch);
    }

    // The unchecked cast relies on the constructor's lambda putting the MetaStoreView first in the
    // list of stages; change the two together.
    MetaStoreView& View() { return static_cast<MetaStoreView&>(*chain.Stages().front()); }

    // The factory runs at each read that the view answers, long after this call has returned, so
    // it copies the name and reaches the log through the fixture. The store it gets is the whole
    // chain, not the stage below the view.
    void RegisterNamingView(const std::string& name, std::uint32_t begin, std::uint32_t end)
    {
        chain.Store().RegisterView(Range(begin, end),
                                   [this, name](TupleKeyStore* store, const TupleRange& range) {
                                       EXPECT_EQ(store, &chain.Store());
                                       return std::make_unique<NamingGenerator>(name, range, log);
                                   });
    }

    StageChain chain;
    std::vector<std::string> log;
};

TEST_F(ViewStageTest, TheBeginKeyOfAReadChoosesTheViewOrTheLowerStages)
{
    // With no view registered the read finds all five stored records, so the differences below
    // come from the views.
    EXPECT_EQ(chain.Read(Range(0, 50)).size(), 5u);
    RegisterNamingView("first", 10, 20);
    RegisterNamingView("second", 30, 40);

    // A view includes both its ends: begins of 20 and 40 still hit one, while 41 is past the
    // second view and finds the stored 45. The read from 15 to 50 yields the view's record alone,
    // although 25, 35 and 45 are stored within it.
    const struct
    {
        std::uint32_t begin;
        std::uint32_t end;
        Contents expected;
    } reads[] = {
        {15, 50, {{"15", "first"}}},
        {10, 10, {{"10", "first"}}},
        {20, 25, {{"20", "first"}}},
        {25, 28, {{"25", "stored"}}},
        {40, 40, {{"40", "second"}}},
        {41, 50, {{"45", "stored"}}},
        // A read that runs into a view from outside is the lower stages' alone.
        {5, 35, {{"5", "stored"}, {"15", "stored"}, {"25", "stored"}, {"35", "stored"}}},
    };
    for (const auto& read : reads)
    {
        SCOPED_TRACE(read.begin);
        EXPECT_EQ(chain.Read(Range(read.begin, read.end)), read.expected);
    }
    // Each read of a view asked its own generator once for the first record and once more.
    EXPECT_EQ(log, (std::vector<std::string>{"first first", "first next", "first first",
                                             "first next", "first first", "first next",
                                             "second first", "second next"}));

    // Reverse reads never reach a view.
    const auto reverse =
        View().GetReverseIterator(StageQuery(BoxedRange::FromTupleRange(Range(15, 35))));
    std::vector<std::string> keys;
    // The range begins at 15, inside the view "first", yet the stored records 35, 25 and 15 come
    // back.
    for (reverse->MoveLast(); reverse->IsValid(); reverse->MovePrev())
    {
        keys.push_back(Text(reverse->GetKey().GetKey()));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"35", "25", "15"}));
}

TEST_F(ViewStageTest, OverlappingOrTouchingRangesAreRefused)
{
    RegisterNamingView("first", 10, 20);
    RegisterNamingView("second", 30, 40);
    RegisterNamingView("between", 22, 25);
    // Against the views 10 to 20, 22 to 25 and 30 to 40: the first pair touches two of them, the
    // next two share just the key 40 or 10, the fourth encloses all three and the last lies inside
    // one.
    for (const auto& [begin, end] :
         {std::pair{18u, 22u}, {40u, 50u}, {5u, 10u}, {0u, 100u}, {12u, 14u}})
    {
        SCOPED_TRACE(begin);
        EXPECT_EQ(ThrownMessage<InternalErrorException>(
                      [&] { RegisterNamingView("refused", begin, end); }),
                  "Internal error.");
    }
    // The range 60 to 50 meets no registered view, so this error comes from the check of the order
    // of the ends, with its own exception type.
    EXPECT_EQ(
        ThrownMessage<InvalidArgumentException>([&] { RegisterNamingView("inverted", 60, 50); }),
        "A view's range must not end before it begins");

    // Nothing of the refused registrations stayed.
    EXPECT_EQ(chain.Read(Range(45, 45)), (Contents{{"45", "stored"}}));
    // The key 55 lies in the refused range 0 to 100, so a leftover of that view would answer here.
    EXPECT_EQ(chain.Read(Range(55, 55)), Contents{});
    EXPECT_EQ(chain.Read(Range(12, 12)), (Contents{{"12", "first"}}));
    // Sharing no key is enough: 41 may follow directly on the view that ends at 40.
    RegisterNamingView("third", 41, 50);
    EXPECT_EQ(chain.Read(Range(45, 45)), (Contents{{"45", "third"}}));
}

TEST_F(ViewStageTest, GeneratorsReadTheStoreFromInsideARead)
{
    // A view of one key whose value counts the stored records below 50.
    chain.Store().RegisterView(Range(100, 100), [](TupleKeyStore* store, const TupleRange& range) {
        // The generator keeps a plain pointer to the store, which must outlive it, and counts when
        // the first record is asked for, not when the factory runs.
        class Counter : public MetaStoreKvGenerator
        {
        public:
            Counter(TupleKeyStore* store, TupleRange range)
                : store(store)
                , range(std::move(range))
            {}
            KeyValue Next(bool first) override
            {
                if (!first)
                {
                    return {};
                }
                std::uint32_t count = 0;
                // This inner read begins at 0, outside the view at 100, so it reaches the stored
                // records 5 to 45 and counts 5. One that began at 100 would choose this same view
                // again.
                for (auto stored = store->GetIterator(KeyRangeQuery(Range(0, 50)));
                     stored->IsValid(); stored->MoveNext())
                {
                    ++count;
                }
                return KeyValue(range.begin, N(count));
            }

        private:
            TupleKeyStore* store;
            TupleRange range;
        };
        return std::make_unique<Counter>(store, range);
    });
    EXPECT_EQ(chain.Read(Range(100, 200)), (Contents{{"100", "5"}}));
}

TEST_F(ViewStageTest, FactoryErrorsReachTheReader)
{
    chain.Store().RegisterView(
        Range(10, 20),
        [](TupleKeyStore*, const TupleRange&) -> std::unique_ptr<MetaStoreKvGenerator> {
            throw std::runtime_error("no view today");
        });
    // Registration accepts an empty factory; calling it at the read is what throws
    // std::bad_function_call.
    View().RegisterView(BoxedRange::FromTupleRange(Range(30, 40)), nullptr);
    EXPECT_THROW(chain.Read(Range(15, 15)), std::runtime_error);
    EXPECT_THROW(chain.Read(Range(30, 30)), std::bad_function_call);
    // The key 25 lies between the two failing views, and their errors leave reads outside them
    // alone.
    EXPECT_EQ(chain.Read(Range(25, 25)), (Contents{{"25", "stored"}}));
}

// A generator that plays a script of records and notes every call.
class ScriptedGenerator : public StageKvGenerator
{
public:
    ScriptedGenerator(std::deque<BoxedKeyValue> records, std::vector<bool>& calls,
                      std::uint32_t tag)
        : records(std::move(records))
        , calls(calls)
        , tag(tag)
    {}

    // The script ignores first and hands out its next record either way, so it does not rewind.
    // Once it has run out, the empty record ends the read.
    BoxedKeyValue Next(bool first) override
    {
        calls.push_back(first);
        if (records.empty())
        {
            return {};
        }
        BoxedKeyValue record = std::move(records.front());
        records.pop_front();
        return record;
    }
    std::uint32_t GetTag() const override { return tag; }

private:
    std::deque<BoxedKeyValue> records;
    std::vector<bool>& calls;
    std::uint32_t tag;
};

BoxedKeyValue Record(std::uint32_t key)
{
    return BoxedKeyValue(BoxedKey(KeySpaces::App, N(key)), BoxedValue::FromValue(T("v")));
}

TEST(ViewIteratorTest, MoveFirstAsksTheGeneratorOnlyAfterAMove)
{
    std::vector<bool> calls;
    MetaStoreViewIterator iterator(std::make_unique<ScriptedGenerator>(
        std::deque<BoxedKeyValue>{Record(1), Record(2), Record(3)}, calls,
        std::numeric_limits<std::uint32_t>::max()));
    EXPECT_FALSE(iterator.IsValid());
    iterator.MoveFirst();
    // No move lies between the two calls, so the second one keeps record 1 and does not ask the
    // generator.
    iterator.MoveFirst();
    EXPECT_EQ(Text(iterator.GetKey().GetKey()), "1");
    iterator.MoveNext();
    EXPECT_EQ(Text(iterator.GetKey().GetKey()), "2");
    EXPECT_EQ(Text(iterator.GetValue().GetValue()), "v");
    // After a move the generator is asked again with first set to true. The script goes on rather
    // than starting over, which gives record 3.
    iterator.MoveFirst();
    EXPECT_EQ(Text(iterator.GetKey().GetKey()), "3");
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));
    iterator.MoveNext();
    EXPECT_FALSE(iterator.IsValid());
    // The largest 32-bit tag has the same bits as -1, and the tag can still be read after the last
    // record.
    EXPECT_EQ(iterator.GetTag(), -1);
}

TEST(ViewIteratorTest, AFirstRecordWithoutKeyEndsTheReadAtOnce)
{
    std::vector<bool> calls;
    std::deque<BoxedKeyValue> records;
    // The key has a key space but an empty tuple, and that already counts as no key.
    records.push_back(BoxedKeyValue(BoxedKey(KeySpaces::App, ConstTuple()), BoxedValue()));
    MetaStoreViewIterator iterator(
        std::make_unique<ScriptedGenerator>(std::move(records), calls, 7));
    iterator.MoveFirst();
    EXPECT_FALSE(iterator.IsValid());
    EXPECT_EQ(iterator.GetTag(), 7);
}

} // namespace

} // namespace ViewStageTestLocal
