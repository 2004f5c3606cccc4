#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/MetaStore/MetaStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

BoxedKey AppKey(const std::string& name)
{
    return BoxedKey(KeySpaces::App, T(name));
}

BoxedValue Value(const std::string& text, std::optional<std::uint8_t> state = std::nullopt)
{
    BoxedValue value = BoxedValue::FromValue(T(text));
    if (state)
    {
        value.SetState(*state);
    }
    return value;
}

class MetaStoreAdapterTest : public ::testing::Test
{
protected:
    MetaStoreAdapterTest()
        : keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , adapter(Logger("MetaStore"), keyStore, false)
    {}

    void Store(const BoxedKey& key, const BoxedValue& value)
    {
        keyStore->Put(key.GetBoxedKey().GetMemRange(), value.GetBoxedValue().GetMemRange());
    }

    std::vector<std::string> StoredKeys()
    {
        std::vector<std::string> keys;
        const auto iterator = adapter.GetIterator(
            StageQuery(BoxedRange(BoxedKey(KeySpaces::Empty, ConstTuple()),
                                  BoxedKey(255, MakeTuple(TupleElement::Max())))));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            keys.push_back(iterator->GetKey().ToString());
        }
        return keys;
    }

    void Prepare(MetaStoreUpdates& updates)
    {
        adapter.PrepareUpdates(std::vector<MetaStoreUpdates*>{&updates});
    }

    void Commit(std::vector<MetaStoreUpdates*> updates) { adapter.CommitUpdates(updates); }

    std::shared_ptr<MemKeyStore> keyStore;
    MetaStoreAdapter adapter;
};

TEST_F(MetaStoreAdapterTest, RandomSetsGetStoredValuesAsPrevious)
{
    Store(AppKey("a"), Value("stored"));
    MetaStoreUpdates updates;
    updates.AddPut(AppKey("a"), Value("new"));
    updates.AddPut(AppKey("b"), Value("new"), Value("given"));
    Prepare(updates);
    auto update = updates.begin();
    EXPECT_EQ(update->previous, Value("stored"));
    ++update;
    EXPECT_EQ(update->previous, Value("given"));
    EXPECT_EQ(StoredKeys(), std::vector<std::string>{"[App|1](\"a\")"});
    EXPECT_EQ(keyStore->GetKeyStoreStats().openSnapshots, 0u);
}

TEST_F(MetaStoreAdapterTest, RangeSetsReplaceTheRangeContent)
{
    for (const char* name : {"a", "b", "c", "x"})
    {
        Store(AppKey(name), Value(name));
    }
    MetaStoreUpdates updates(MetaStoreUpdates::UpdateOrigin::RemoteData);
    updates.SetRange(BoxedRange::FromTuples(T("a"), T("m")));
    updates.AddPut(AppKey("b"), Value("b2"));
    updates.AddPut(AppKey("y"), Value("outside"));
    Prepare(updates);

    std::vector<std::string> texts;
    for (const MetaStoreUpdate& update : updates)
    {
        texts.push_back(update.ToBriefString());
    }
    const std::string size = std::to_string(Value("a").GetBoxedValue().GetSize());
    EXPECT_EQ(
        texts,
        (std::vector<std::string>{
            "delete: [App|1](\"a\") -> 0 bytes / " + size + " bytes",
            "put: [App|1](\"b\") -> " + std::to_string(Value("b2").GetBoxedValue().GetSize()) +
                " bytes / " + size + " bytes",
            "delete: [App|1](\"c\") -> 0 bytes / " + size + " bytes",
            "put: [App|1](\"y\") -> " + std::to_string(Value("outside").GetBoxedValue().GetSize()) +
                " bytes / <missing>",
        }));

    MetaStoreUpdates noRange(MetaStoreUpdates::UpdateOrigin::RemoteData);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Prepare(noRange); }),
              "No range in updates");
    EXPECT_EQ(keyStore->GetKeyStoreStats().openSnapshots, 0u);
}

TEST_F(MetaStoreAdapterTest, CommitWritesAllSetsInOneBatchAndCounts)
{
    Store(AppKey("gone"), Value("v"));
    MetaStoreUpdates first;
    first.AddPut(AppKey("live"), Value("v"));
    first.AddPut(AppKey("tomb"), Value("v", 1), Value("old"));
    first.AddPut(AppKey("never"), Value("v", 1));
    first.AddDelete(AppKey("gone"));
    MetaStoreUpdates second;
    second.AddPut(BoxedKey(KeySpaces::VerModTime, MakeTuple(std::uint32_t{7})), Value("t"));
    second.AddDelete(BoxedKey(KeySpaces::Counters, T("c")));
    Commit({&first, &second});

    EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"[App|1](\"live\")", "[App|1](\"never\")",
                                                      "[App|1](\"tomb\")", "[VerModTime|21](7)"}));
    const AdapterExitCounters counters = adapter.GetPerformance();
    EXPECT_EQ(counters.appLiveKeys, 1u);
    EXPECT_EQ(counters.appDeletedKeys, 1u);
    EXPECT_EQ(counters.appNonProductiveDeletes, 1u);
    EXPECT_EQ(counters.appDeletes, 1u);
    EXPECT_EQ(counters.internalPuts, 1u);
    EXPECT_EQ(counters.internalDeletes, 1u);

    // A bad value in the second set keeps the first set out of the store too.
    MetaStoreUpdates good;
    good.AddPut(AppKey("new"), Value("v"));
    MetaStoreUpdates bad;
    const Tuple plain = T("not boxed");
    bad.AddPut(AppKey("bad"),
               BoxedValue(ConstBoxedValue(ConstTuple(plain.GetData(), plain.GetSize()))));
    EXPECT_THROW(Commit({&good, &bad}), BadValueException);
    EXPECT_EQ(StoredKeys().size(), 4u);

    Commit({});
    EXPECT_EQ(StoredKeys().size(), 4u);
}

TEST_F(MetaStoreAdapterTest, RawIteratorsIgnoreLimitsAndWalkBothWays)
{
    for (const char* name : {"a", "b", "c"})
    {
        Store(AppKey(name), Value(name));
    }
    StageQuery query(BoxedRange::FromTuples(T("a"), T("z")));
    query.limits = IteratorLimits{1, 1};
    const auto forward = adapter.GetIterator(query);
    forward->MoveFirst();
    forward->MoveFirst();
    EXPECT_EQ(forward->GetKey(), AppKey("a"));
    forward->MoveNext();
    forward->MoveNext();
    EXPECT_EQ(forward->GetKey(), AppKey("c"));
    EXPECT_EQ(forward->GetValue(), Value("c"));
    forward->MoveFirst();
    EXPECT_EQ(forward->GetKey(), AppKey("a"));
    EXPECT_EQ(forward->GetTag(), -1);

    const auto reverse = adapter.GetReverseIterator(query);
    EXPECT_EQ(reverse->GetKey(), AppKey("c"));
    reverse->MovePrev();
    EXPECT_EQ(reverse->GetKey(), AppKey("b"));
    reverse->MoveLast();
    EXPECT_EQ(reverse->GetKey(), AppKey("c"));
    EXPECT_EQ(adapter.GetStoreSize(), 0u);
}

TEST(MetaStoreOverAdapterTest, WritesAndReadsThroughTheChain)
{
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    MetaStore store(keyStore, nullptr, false);
    store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    store.LinkStages();
    store.Open();
    auto batch = store.CreateWriteBatch();
    batch->Put(T("b"), T("2"));
    batch->Put(T("a"), T("1"));
    store.Commit(batch);
    batch = store.CreateWriteBatch();
    batch->Delete(T("a"));
    store.Commit(batch);

    const auto iterator = store.GetIterator(KeyRangeQuery(TupleRange(T("a"), T("z"))));
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(iterator->GetKey().Compare(T("b")), 0);
    EXPECT_EQ(iterator->GetValue().Compare(T("2")), 0);
    iterator->MoveNext();
    EXPECT_FALSE(iterator->IsValid());
    store.Close();
}

} // namespace
