#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/MetaStore/MetaStore.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreAdapterTestLocal {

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

// Every update's previous value is what `stored` (by key text) holds, or none; `note` names the
// case in a failure.
void ExpectPreviousValuesAsStored(const MetaStoreUpdates& updates,
                                  const std::map<std::string, BoxedValue>& stored, int note)
{
    for (const MetaStoreUpdate& update : updates)
    {
        const auto found = stored.find(update.key.ToString());
        EXPECT_EQ(update.previous,
                  found == stored.end() ? std::nullopt : std::optional(found->second))
            << note << " " << update.key;
    }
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
    // A caller's previous value for a key that holds nothing is not handed on.
    EXPECT_EQ(update->previous, std::nullopt);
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

// Several sets of one commit touching the same keys: each update's previous value is the key's
// value after the earlier sets, as a model replaying the sets in order sees it, and the store
// ends up holding the model's content.
TEST_F(MetaStoreAdapterTest, LaterSetsOfACommitSeeTheEarlierSetsValues)
{
    // Boxed key text to value; the key names sort as their texts do.
    using Model = std::map<std::string, BoxedValue>;
    std::mt19937 random(20261217);
    const auto pick = [&](int count) {
        return static_cast<int>(random() % static_cast<unsigned>(count));
    };
    const auto keyName = [](int index) { return "k" + std::to_string(index); };
    Model model;
    for (int round = 0; round < 60; ++round)
    {
        std::vector<MetaStoreUpdates> sets;
        const int setCount = 2 + pick(4);
        for (int s = 0; s < setCount; ++s)
        {
            const bool remote = pick(3) == 0;
            MetaStoreUpdates& set =
                sets.emplace_back(remote ? MetaStoreUpdates::UpdateOrigin::RemoteData
                                         : MetaStoreUpdates::UpdateOrigin::Local);
            if (remote)
            {
                const int first = pick(10);
                const int last = first + pick(10 - first);
                set.SetRange(BoxedRange::FromTuples(T(keyName(first)), T(keyName(last))));
            }
            const int updateCount = pick(6);
            for (int u = 0; u < updateCount; ++u)
            {
                const std::string key = keyName(pick(10));
                // A wrong previous value that the prepare must not trust.
                std::optional<BoxedValue> given;
                if (pick(2) == 0)
                {
                    given.emplace(Value("given"));
                }
                if (remote || pick(3) != 0)
                {
                    set.AddPut(AppKey(key),
                               Value(key + "." + std::to_string(round) + "." + std::to_string(s)),
                               std::move(given));
                }
                else
                {
                    set.AddDelete(AppKey(key), std::move(given));
                }
            }
        }
        std::vector<MetaStoreUpdates*> pointers;
        for (MetaStoreUpdates& set : sets)
        {
            pointers.push_back(&set);
        }
        adapter.PrepareUpdates(pointers);

        for (const MetaStoreUpdates& set : sets)
        {
            for (const MetaStoreUpdate& update : set)
            {
                const auto current = model.find(update.key.ToString());
                const std::optional<BoxedValue> expected =
                    current == model.end() ? std::nullopt : std::optional(current->second);
                EXPECT_EQ(update.previous, expected) << round << " " << update.key;
            }
            std::set<std::string> put;
            for (const MetaStoreUpdate& update : set)
            {
                if (update.kind == MetaStoreUpdate::UpdateKind::Put)
                {
                    model.insert_or_assign(update.key.ToString(), update.value);
                    put.insert(update.key.ToString());
                }
                else
                {
                    model.erase(update.key.ToString());
                }
            }
            if (set.GetRange())
            {
                // What the range held and the set did not mention is gone.
                for (const auto& [key, value] : model)
                {
                    const bool inRange = key >= set.GetRange()->begin.ToString() &&
                                         key <= set.GetRange()->end.ToString();
                    EXPECT_TRUE(!inRange || put.count(key) == 1) << round << " " << key;
                }
            }
        }
        adapter.CommitUpdates(pointers);

        std::vector<std::string> expected;
        for (const auto& [key, value] : model)
        {
            expected.push_back(key);
        }
        ASSERT_EQ(StoredKeys(), expected) << round;
        const auto stored =
            adapter.GetIterator(StageQuery(BoxedRange::ForKeySpace(KeySpaces::App)));
        for (const auto& [key, value] : model)
        {
            ASSERT_TRUE(stored->IsValid());
            EXPECT_EQ(stored->GetValue(), value) << round << " " << key;
            stored->MoveNext();
        }
    }
}

// Previous values come from one walk over a set's key range while the stored records between
// its keys are few, and from a lookup per key elsewhere (sparse sets, keys past the stored
// ones); both must give exactly what the store holds.
TEST_F(MetaStoreAdapterTest, PreviousValuesMatchTheStoreForDenseAndSparseSets)
{
    const auto name = [](int index) {
        const std::string digits = std::to_string(index);
        return "k" + std::string(4 - digits.size(), '0') + digits;
    };
    std::map<std::string, BoxedValue> stored;
    for (int index = 0; index < 600; index += 2)
    {
        Store(AppKey(name(index)), Value("v" + std::to_string(index)));
        stored.emplace(AppKey(name(index)).ToString(), Value("v" + std::to_string(index)));
    }
    std::mt19937 random(15);
    for (int round = 0; round < 60; ++round)
    {
        MetaStoreUpdates updates;
        const unsigned count = 1 + random() % 40;
        const unsigned spread = 1 + random() % 700;
        const unsigned start = random() % 600;
        for (unsigned u = 0; u < count; ++u)
        {
            updates.AddPut(AppKey(name(static_cast<int>(start + random() % spread))), Value("new"),
                           Value("given"));
        }
        Prepare(updates);
        ExpectPreviousValuesAsStored(updates, stored, round);
    }
}

// A set whose keys lie in several key spaces, with many stored records of another space between
// them, as a commit's records and their bookkeeping do: each space's keys are walked on their
// own, and every previous value is still exactly what the store holds.
TEST_F(MetaStoreAdapterTest, PreviousValuesMatchTheStoreAcrossKeySpaces)
{
    const auto key = [](KeySpace space, int index) {
        return BoxedKey(space, MakeTuple(static_cast<std::uint32_t>(index)));
    };
    const std::vector<KeySpace> spaces = {KeySpaces::App, KeySpaces::CacheRange,
                                          KeySpaces::Floating};
    std::map<std::string, BoxedValue> stored;
    for (const KeySpace space : spaces)
    {
        for (int index = 0; index < 40; index += 3)
        {
            Store(key(space, index), Value("v" + std::to_string(index)));
            stored.emplace(key(space, index).ToString(), Value("v" + std::to_string(index)));
        }
    }
    for (int index = 0; index < 2000; ++index)
    {
        Store(key(KeySpaces::SyncTimeIndex, index), Value("between"));
    }
    for (const int keysPerSpace : {1, 2, 20})
    {
        MetaStoreUpdates updates;
        for (const KeySpace space : spaces)
        {
            for (int index = 0; index < keysPerSpace; ++index)
            {
                updates.AddPut(key(space, index * 2), Value("new"), Value("given"));
            }
        }
        Prepare(updates);
        ExpectPreviousValuesAsStored(updates, stored, keysPerSpace);
    }
}

// A space whose keys lie far apart in the store is read by lookups alone after its walks ran out,
// and walked again once its keys come close: through every change of the two, each previous
// value is what the store holds.
TEST_F(MetaStoreAdapterTest, WalksStopWhereTheyDoNotPayAndComeBack)
{
    std::map<std::string, BoxedValue> stored;
    const auto put = [&](const std::string& name, const std::string& text) {
        Store(AppKey(name), Value(text));
        stored.insert_or_assign(AppKey(name).ToString(), Value(text));
    };
    put("a", "first");
    for (int index = 0; index < 500; ++index)
    {
        put("m" + std::to_string(1000 + index), "between");
    }
    put("z", "last");
    for (int index = 0; index < 10; ++index)
    {
        put("d" + std::to_string(index), "dense " + std::to_string(index));
    }
    const auto prepare = [&](const std::vector<std::string>& names, int note) {
        MetaStoreUpdates updates;
        for (const std::string& name : names)
        {
            updates.AddPut(AppKey(name), Value("new"), Value("given"));
        }
        updates.AddPut(BoxedKey(KeySpaces::CacheRange, T("r")), Value("new"));
        const std::uint64_t before = keyStore->GetKeyStoreStats().getIterators;
        Prepare(updates);
        ExpectPreviousValuesAsStored(updates, stored, note);
        return keyStore->GetKeyStoreStats().getIterators - before;
    };
    const std::vector<std::string> sparse{"a", "b", "z"};
    const std::vector<std::string> dense{"d1", "d2", "d4", "d7"};

    // The first walks run out; then the space is looked up alone.
    EXPECT_EQ(prepare(sparse, 0), 1u);
    EXPECT_EQ(prepare(sparse, 1), 1u);
    EXPECT_EQ(prepare(sparse, 2), 0u);
    // The keys come close: within a few dozen sets a walk is tried, and it pays, so every later
    // set is walked, also after the store changed between the sets.
    int untilWalked = 0;
    while (prepare(dense, 100 + untilWalked) == 0)
    {
        ASSERT_LT(++untilWalked, 40);
    }
    put("d3", "added");
    stored.erase(AppKey("d2").ToString());
    keyStore->Delete(AppKey("d2").GetBoxedKey().GetMemRange());
    for (int round = 0; round < 5; ++round)
    {
        EXPECT_EQ(prepare({"d2", "d3", "d5", "d9"}, 200 + round), 1u);
    }
    // Far apart again: lookups once more after two walks that ran out.
    EXPECT_EQ(prepare(sparse, 300), 1u);
    EXPECT_EQ(prepare(sparse, 301), 1u);
    EXPECT_EQ(prepare(sparse, 302), 0u);
}

// A store whose order differs from the sets' (one that ignores case) still yields every stored
// value: a key out of the store's order is looked up, never judged absent by the walk.
TEST(MetaStoreAdapterOrderTest, PreviousValuesFollowTheStoresOwnOrder)
{
    const auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleIKeyComparator>());
    MetaStoreAdapter adapter(Logger("MetaStore"), keyStore, false);
    for (const char* name : {"A", "B", "c"})
    {
        keyStore->Put(AppKey(name).GetBoxedKey().GetMemRange(),
                      Value(std::string("stored ") + name).GetBoxedValue().GetMemRange());
    }
    // The set orders "B" < "a" < "c"; the store "a" (as "A") < "B" < "c".
    MetaStoreUpdates updates;
    for (const char* name : {"a", "B", "c"})
    {
        updates.AddPut(AppKey(name), Value("new"));
    }
    adapter.PrepareUpdates(std::vector<MetaStoreUpdates*>{&updates});
    std::vector<std::optional<BoxedValue>> previous;
    for (const MetaStoreUpdate& update : updates)
    {
        previous.push_back(update.previous);
    }
    EXPECT_EQ(previous, (std::vector<std::optional<BoxedValue>>{
                            Value("stored B"), Value("stored A"), Value("stored c")}));

    // The set orders "D" < "a", the store "a" (as "A") < "D": the walk has passed the last key of
    // the set when it learns that the orders differ.
    keyStore->Put(AppKey("D").GetBoxedKey().GetMemRange(),
                  Value("stored D").GetBoxedValue().GetMemRange());
    MetaStoreUpdates past;
    for (const char* name : {"D", "a"})
    {
        past.AddPut(AppKey(name), Value("new"));
    }
    adapter.PrepareUpdates(std::vector<MetaStoreUpdates*>{&past});
    previous.clear();
    for (const MetaStoreUpdate& update : past)
    {
        previous.push_back(update.previous);
    }
    EXPECT_EQ(previous,
              (std::vector<std::optional<BoxedValue>>{Value("stored D"), Value("stored A")}));
}

// The exit counters judge a tombstone by the previous value the prepare read, not by one the
// caller handed in: deleting what was never stored is not productive.
TEST_F(MetaStoreAdapterTest, TombstonesCountByTheStoredPreviousValue)
{
    Store(AppKey("stored"), Value("v"));
    MetaStoreUpdates updates;
    updates.AddPut(AppKey("stored"), Value("v", 1));
    updates.AddPut(AppKey("absent"), Value("v", 1), Value("given"));
    Prepare(updates);
    Commit({&updates});
    const AdapterExitCounters counters = adapter.GetPerformance();
    EXPECT_EQ(counters.appDeletedKeys, 1u);
    EXPECT_EQ(counters.appNonProductiveDeletes, 1u);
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
    MetaStore store(ClientMetaStoreParams(keyStore, 0, nullptr));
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

} // namespace MetaStoreAdapterTestLocal
