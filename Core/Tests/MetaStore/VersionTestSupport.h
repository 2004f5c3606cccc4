#pragma once

// A metadata store whose chain is the adapter stage, the stages a test adds, and a version stage
// on top, with helpers to write and to read the records as stored.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VersionTest {
inline constexpr NodeId OurNode = 7;

inline Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

inline BoxedKey Key(KeySpace space, const std::string& name)
{
    return BoxedKey(space, T(name));
}

inline BoxedKey AppKey(const std::string& name)
{
    return Key(KeySpaces::App, name);
}

// The value tuple (text) with the version data given.
inline BoxedValue Value(const std::string& text, std::optional<Version> mTime = std::nullopt,
                        std::optional<std::uint8_t> state = std::nullopt)
{
    BoxedValue value = BoxedValue::FromValue(T(text));
    if (mTime)
    {
        value.SetMTime(*mTime);
    }
    if (state)
    {
        value.SetState(*state);
    }
    return value;
}

inline std::shared_ptr<KeyStore> MakeMemKeyStore()
{
    return std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
}

class VersionStore
{
public:
    // The version stage is built by the caller (so a test can pick the class) and goes on top.
    VersionStore(std::shared_ptr<KeyStore> keyStore, std::shared_ptr<MetaStoreVersion> version,
                 const std::vector<std::shared_ptr<MetaStoreStage>>& middle = {})
        : adapter(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false))
        , version(std::move(version))
        , store(ClientMetaStoreParams(std::move(keyStore), OurNode, nullptr))
    {
        store.AddStage(adapter);
        for (const auto& stage : middle)
        {
            store.AddStage(stage);
        }
        store.AddStage(this->version);
        store.LinkStages();
    }

    // A store over a MetaStoreVersion of OurNode.
    explicit VersionStore(std::shared_ptr<KeyStore> keyStore,
                          const std::vector<std::shared_ptr<MetaStoreStage>>& middle = {})
        : VersionStore(std::move(keyStore),
                       std::make_shared<MetaStoreVersion>(Logger("MetaStore"), OurNode, 0), middle)
    {}

    void PutLocal(const std::string& key, const std::string& value)
    {
        auto batch = store.CreateWriteBatch();
        batch->Put(T(key), T(value));
        store.Commit(batch);
    }

    void DeleteLocal(const std::string& key)
    {
        auto batch = store.CreateWriteBatch();
        batch->Delete(T(key));
        store.Commit(batch);
    }

    // One prepare and one commit pass of the sets through the whole chain.
    void CommitSets(std::vector<MetaStoreUpdates*> sets)
    {
        store.PrepareUpdates(sets);
        store.CommitUpdates(sets);
    }

    // The record as the adapter holds it; none when the key holds nothing.
    std::optional<BoxedValue> Stored(const BoxedKey& key) const
    {
        const auto iterator = adapter->GetIterator(StageQuery(key));
        if (!iterator->IsValid())
        {
            return std::nullopt;
        }
        return BoxedValue(iterator->GetValue());
    }

    // The counter of the time record of OurNode; none without one.
    std::optional<std::uint64_t> StoredMark() const
    {
        const auto record = Stored(MakeModTimeKey(OurNode));
        if (!record)
        {
            return std::nullopt;
        }
        return ParseModTimeValue(*record).GetCounter();
    }

    // The keys (as text) of the store as its users see them.
    std::vector<std::string> VisibleKeys() const
    {
        std::vector<std::string> keys;
        const auto iterator = store.GetIterator(
            KeyRangeQuery(TupleRange(ConstTuple(), MakeTuple(TupleElement::Max()))));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            keys.push_back(iterator->GetKey().ToString());
        }
        return keys;
    }

    std::shared_ptr<MetaStoreAdapter> adapter;
    std::shared_ptr<MetaStoreVersion> version;
    MetaStore store;
};
} // namespace VersionTest
