#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/StageChainTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PartialValuesStageTestLocal {

using namespace StageChainTest;

namespace {

// A value with markers: "*" keeps one stored element, "**" keeps it and the stored tail.
Tuple Partial(const std::string& path)
{
    const Tuple texts = T(path);
    Tuple value;
    for (TupleElementIterator element(texts); !element.IsEnd(); element.Next())
    {
        const std::string text = element.Get().TextAsString();
        value.Append(text == "*"    ? TupleElement::Any()
                     : text == "**" ? TupleElement::AnySuffix()
                                    : element.Get());
    }
    return value;
}

// The partial-values stage on the adapter, over the in-memory store and over LMDB.
class PartialValuesStageTest : public ::testing::TestWithParam<bool>
{
protected:
    PartialValuesStageTest()
        : chain(GetParam(), [] {
            return std::vector<std::shared_ptr<MetaStoreStage>>{
                std::make_shared<MetaStorePartialValues>(Logger("MetaStore"))};
        })
    {}

    // The boxed value stored under the key, as text; "" when there is none.
    std::string Stored(const BoxedKey& key)
    {
        const auto iterator =
            chain.Store().FindStage<StageAccessor>()->GetIterator(StageQuery(key));
        return iterator->IsValid() ? Text(iterator->GetValue().GetValue()) : "";
    }

    StageChain chain;
};

INSTANTIATE_TEST_SUITE_P(Backends, PartialValuesStageTest, ::testing::Bool(), BackendName);

TEST_P(PartialValuesStageTest, PutsAreMergedIntoTheStoredValues)
{
    const struct
    {
        const char* stored;
        const char* put;
        const char* expected;
    } cases[] = {
        {"a/b/c", "x/*", "x/b"},
        {"a/b/c", "*/y/**", "a/y/c"},
        {nullptr, "*/y", "__empty__/y"},
        {"a", "*/*", "a/__empty__"},
        {"a/b/c", "x", "x"},
        {"a/b/c", "x/y/z/w", "x/y/z/w"},
        {"a/b/c/d", "*/**", "a/b/c/d"},
        {"a", "x/**/y", "x/__empty__/y"},
        {"a/b", "**/**/**/z", "a/b/__empty__/z"},
    };
    const auto stored = chain.Store().CreateWriteBatch();
    const auto partial = chain.Store().CreateWriteBatch();
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const Tuple key = T("rec/" + std::to_string(i));
        if (cases[i].stored != nullptr)
        {
            stored->Put(key, T(cases[i].stored));
        }
        partial->Put(key, Partial(cases[i].put));
    }
    chain.Store().Commit(stored);
    chain.Store().Commit(partial);
    chain.Reopen();

    const Contents contents = chain.ReadAll();
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].put);
        EXPECT_EQ(contents.at("rec/" + std::to_string(i)), cases[i].expected);
    }
}

TEST_P(PartialValuesStageTest, OnlyLocalPutsOfUserRecordsAreMerged)
{
    const BoxedKey user(KeySpaces::App, T("rec/a"));
    const BoxedKey other(2, T("rec/a"));
    const auto Put = [](const BoxedKey& key, const std::string& value) {
        return MetaStoreUpdate::MakePut(BoxedKey(key), BoxedValue::FromValue(Partial(value)));
    };
    const struct
    {
        MetaStoreUpdates::UpdateOrigin origin;
        MetaStoreUpdate update;
        std::string expected;
    } cases[] = {
        {MetaStoreUpdates::UpdateOrigin::Local, Put(other, "x/*"), "x/__any__"},
        {MetaStoreUpdates::UpdateOrigin::RemoteData, Put(user, "x/*"), "x/__any__"},
        {MetaStoreUpdates::UpdateOrigin::RemoteTime, Put(user, "x/*"), "x/__any__"},
        {MetaStoreUpdates::UpdateOrigin::ConflictResolution, Put(user, "x/*"), "x/__any__"},
        {MetaStoreUpdates::UpdateOrigin::Local,
         MetaStoreUpdate::MakeDelete(BoxedKey(user), BoxedValue()), ""},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(GetUpdateOriginName(testCase.origin));
        for (const BoxedKey& key : {user, other})
        {
            MetaStoreUpdates stored;
            stored.AddPut(BoxedKey(key), BoxedValue::FromValue(T("a/b")));
            std::vector<MetaStoreUpdates*> sets{&stored};
            chain.Store().PrepareUpdates(sets);
            chain.Store().CommitUpdates(sets);
        }
        MetaStoreUpdates updates(testCase.origin);
        updates.SetRange(BoxedRange::ForKey(testCase.update.key));
        const BoxedKey key(testCase.update.key);
        updates.Add(MetaStoreUpdate(testCase.update.kind, BoxedKey(testCase.update.key),
                                    BoxedValue(testCase.update.value)));
        std::vector<MetaStoreUpdates*> sets{&updates};
        chain.Store().PrepareUpdates(sets);
        chain.Store().CommitUpdates(sets);
        EXPECT_EQ(Stored(key), testCase.expected);
    }
}

TEST_P(PartialValuesStageTest, AMalformedPutIsRefusedAndNothingIsWritten)
{
    chain.Commit({{"rec/a", "a/b"}, {"rec/b", "c"}});
    const auto batch = chain.Store().CreateWriteBatch();
    batch->Put(T("rec/a"), Partial("x/*"));
    // A text element whose bytes end inside its length field.
    const char truncated[] = {static_cast<char>(TupleElementType::Text), 5};
    batch->Put(T("rec/b"), ConstTuple(truncated, sizeof truncated));
    EXPECT_THROW(chain.Store().Commit(batch), std::out_of_range);
    EXPECT_EQ(chain.ReadAll(), (Contents{{"rec/a", "a/b"}, {"rec/b", "c"}}));
}

TEST(PartialValuesChainTest, StagesBelowSeeTheMergedValue)
{
    StageChain chain(false, [] {
        return std::vector<std::shared_ptr<MetaStoreStage>>{
            std::make_shared<MetaStoreIndex>(Logger("MetaStore")),
            std::make_shared<MetaStorePartialValues>(Logger("MetaStore"))};
    });
    // Every record's entry is keyed by the record's first value element and holds its second.
    MetaStoreIndexBuilder index;
    index.filter = [](const ConstTuple&) { return true; };
    index.builder = [](const ConstKeyValue& record) -> KeyValue {
        if (record.value.Count() < 2)
        {
            return {};
        }
        return KeyValue(MakeTuple(std::string("idx"), record.value.Get(0)),
                        MakeTuple(record.value.Get(1)));
    };
    chain.Store().RegisterIndex(index);
    chain.Commit({{"rec", "red/1"}});
    const auto batch = chain.Store().CreateWriteBatch();
    batch->Put(T("rec"), Partial("*/2"));
    chain.Store().Commit(batch);
    EXPECT_EQ(chain.ReadAll(), (Contents{{"rec", "red/2"}, {"idx/red", "2"}}));
}

TEST(PartialValuesMergeTest, ADeletedRecordKeepsNothingAndVersionDataIsDropped)
{
    BoxedValue tombstone = BoxedValue::FromValue(T("a/b"));
    tombstone.SetMTime(Version(3, 7));
    tombstone.SetState(ConstBoxedValue::DeletedState);
    BoxedValue live = tombstone;
    live.SetState(ConstBoxedValue::LiveState);

    for (const auto& [previous, expected] :
         {std::pair{tombstone, "__empty__/y"}, std::pair{live, "a/y"}})
    {
        BoxedValue put = BoxedValue::FromValue(Partial("*/y"));
        put.SetMTime(Version(4, 1));
        MetaStoreUpdate update = MetaStoreUpdate::MakePut(BoxedKey(KeySpaces::App, T("rec/a")),
                                                          std::move(put), BoxedValue(previous));
        MetaStorePartialValues::MergePartialValue(update);
        EXPECT_EQ(Text(update.value.GetValue()), expected);
        EXPECT_EQ(update.value.GetMTime(), std::nullopt);
        EXPECT_EQ(update.value.GetState(), std::nullopt);
    }
}

} // namespace

} // namespace PartialValuesStageTestLocal
