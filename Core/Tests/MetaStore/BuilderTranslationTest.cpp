/*
 * Checks how MetaStoreCommon turns callbacks a user writes on plain tuples into the callbacks a
 * stage calls with boxed keys. One test wraps a request builder: boxed App ranges are unboxed on
 * the way in, and the range in the user's answer is boxed on the way out. The other converts an
 * index filter and builder into their stage form. Both call the converted functions directly,
 * without a store, and watch captured locals to see what got through.
 */
#include "MetaStore/Common/MetaStoreCommon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace BuilderTranslationTestLocal {

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

TEST(RequestBuilderTest, OnlyAppRangesReachTheUserBuilder)
{
    std::vector<std::string> seen;
    FetchRequest<TupleRange> answer;
    const StageRequestBuilder wrapped = MetaStoreCommon::WrapRequestBuilder(
        [&](const std::vector<TupleRange>& ranges, std::uint32_t number) {
            for (const TupleRange& range : ranges)
            {
                seen.push_back(range.begin.ToString() + ".." + range.end.ToString() + "#" +
                               std::to_string(number));
            }
            return answer;
        });

    // A range from another key space and an empty list both give kind 0 without a call to the
    // user's builder, so seen stays empty.
    EXPECT_EQ(wrapped({BoxedRange::ForKeySpace(KeySpaces::CacheRange)}, 1).kind, 0);
    EXPECT_EQ(wrapped({}, 1).kind, 0);
    EXPECT_TRUE(seen.empty());

    // The lambda captures answer by reference, so a change here decides what the next call of the
    // same wrapper returns.
    answer.kind = FetchRequest<TupleRange>::FetchRange;
    answer.range = TupleRange(T("c"), T("d"));
    const auto fetch = wrapped({BoxedRange::FromTuples(T("a"), T("b"))}, 9);
    EXPECT_EQ(seen, std::vector<std::string>{"(\"a\")..(\"b\")#9"});
    EXPECT_EQ(fetch.kind, 1);
    EXPECT_EQ(fetch.range.ToString(), "{[App|1](\"c\"), [App|1](\"d\")}");

    // Kind 7 comes out as 2 with the name and arguments. The range c..d is still set in answer
    // from the step above, yet the result has no key in its range.
    answer.kind = 7;
    answer.procName = "ListFolder";
    answer.procArgs = T("arg");
    const auto procedure = wrapped({BoxedRange::FromTuples(T("a"), T("b"))}, 9);
    EXPECT_EQ(procedure.kind, 2);
    EXPECT_EQ(procedure.procName, "ListFolder");
    EXPECT_EQ(procedure.procArgs.Compare(T("arg")), 0);
    EXPECT_TRUE(procedure.range.begin.HasNoKey());
}

TEST(IndexBuilderTest, EntriesAreAppOnlyLiveAndCarryTheRecordTimes)
{
    int filterCalls = 0;
    MetaStoreIndexBuilder index;
    index.filter = [&](const ConstTuple& key) {
        ++filterCalls;
        return key.Compare(T("indexed")) == 0;
    };
    // Returning a default KeyValue is how the builder declines to index a record.
    index.builder = [](const ConstKeyValue& record) {
        if (record.value.Compare(T("none")) == 0)
        {
            return KeyValue();
        }
        return KeyValue(MakeTuple(std::string("by-value"), record.value), record.key);
    };
    const StageIndexBuilder stage = MetaStoreCommon::CreateStageIndexBuilder(index);

    // The tuple is the one the user's filter accepts, so the refusal comes from the key space
    // alone, and filterCalls shows that the user was not asked.
    EXPECT_FALSE(stage.filter(BoxedKey(KeySpaces::VerModTime, T("indexed"))));
    EXPECT_EQ(filterCalls, 0);
    EXPECT_TRUE(stage.filter(BoxedKey(KeySpaces::App, T("indexed"))));
    EXPECT_FALSE(stage.filter(BoxedKey(KeySpaces::App, T("other"))));

    BoxedValue value = BoxedValue::FromValue(T("v"));
    value.SetSTime(Version(1, 2));
    value.SetMTime(Version(3, 4));
    value.SetState(0);
    // The user's builder returns just a key and a value; the times 1:2 and 3:4 and state 0 are
    // copied over from the record.
    const BoxedKeyValue entry = stage.builder(BoxedKey(KeySpaces::App, T("k")), value);
    EXPECT_EQ(entry.key.ToString(), "[App|1](\"by-value\", (\"v\"))");
    EXPECT_EQ(entry.value.GetValue().Compare(T("k")), 0);
    EXPECT_EQ(entry.value.GetSTime(), Version(1, 2));
    EXPECT_EQ(entry.value.GetMTime(), Version(3, 4));
    EXPECT_EQ(entry.value.GetState(), 0);

    // Three ways to get no entry: a deleted record, a builder that declines, and a key outside
    // App.
    BoxedValue deleted = value;
    deleted.SetState(ConstBoxedValue::DeletedState);
    EXPECT_TRUE(stage.builder(BoxedKey(KeySpaces::App, T("k")), deleted).key.HasNoKey());
    EXPECT_TRUE(stage.builder(BoxedKey(KeySpaces::App, T("k")), BoxedValue::FromValue(T("none")))
                    .key.HasNoKey());
    EXPECT_TRUE(stage.builder(BoxedKey(KeySpaces::Counters, T("k")), value).key.HasNoKey());
}

} // namespace

} // namespace BuilderTranslationTestLocal
