#pragma once

// Test support for the stages of the metadata store: a real store whose chain is the adapter over
// an in-memory or an LMDB key store with the stages under test on top, and short texts for keys
// and values ("rec/a" is the tuple ("rec", "a")).

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StageChainTest {

// The tuple of the texts between the slashes; "" is the empty tuple.
inline Tuple T(const std::string& path)
{
    Tuple tuple;
    if (path.empty())
    {
        return tuple;
    }
    std::string::size_type start = 0;
    while (true)
    {
        const auto slash = path.find('/', start);
        tuple.Append(TupleElement::FromString(path.substr(start, slash - start)));
        if (slash == std::string::npos)
        {
            return tuple;
        }
        start = slash + 1;
    }
}

// The reverse of T: text elements as they are, other elements in their text form, joined by
// slashes.
inline std::string Text(const ConstTuple& tuple)
{
    std::string text;
    bool first = true;
    for (TupleElementIterator element(tuple); !element.IsEnd(); element.Next())
    {
        if (!first)
        {
            text += '/';
        }
        first = false;
        const TupleElement decoded = element.Get();
        text += decoded.GetType() == TupleElementType::Text ? decoded.TextAsString()
                                                            : decoded.ToString();
    }
    return text;
}

// Every record of a key range as "key" -> "value" texts.
using Contents = std::map<std::string, std::string>;

// A metadata store of the adapter and the stages that a factory makes, over an in-memory store or
// an LMDB store in a temporary folder. Reopen builds a new store with new stages over the same
// data (for LMDB: the same folder, reopened).
class StageChain
{
public:
    using StageFactory = std::function<std::vector<std::shared_ptr<MetaStoreStage>>()>;

    StageChain(bool lmdb, StageFactory factory, std::shared_ptr<Settings> settings = nullptr)
        : lmdb(lmdb)
        , factory(std::move(factory))
        , settings(std::move(settings))
    {
        if (lmdb)
        {
            auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
            store->Open(folder.Path(), PersistentKeyStore::ResourcePolicy::CleanUp);
            keyStore = store;
        }
        else
        {
            keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
        }
        Build();
    }

    ~StageChain() { metaStore.reset(); }

    StageChain(const StageChain&) = delete;
    StageChain& operator=(const StageChain&) = delete;

    MetaStore& Store() { return *metaStore; }

    // The stages of the current store, bottom first (the adapter not included).
    const std::vector<std::shared_ptr<MetaStoreStage>>& Stages() const { return stages; }

    // Closes the store (and the LMDB store), then opens both again with new stages.
    void Reopen()
    {
        metaStore.reset();
        if (lmdb)
        {
            auto& store = static_cast<LMDBStore&>(*keyStore);
            store.Close();
            store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
        }
        Build();
    }

    // Commits puts ("key" -> "value") and deletes ("key") in one batch.
    void Commit(const Contents& puts, const std::vector<std::string>& deletes = {})
    {
        const auto batch = metaStore->CreateWriteBatch();
        for (const auto& [key, value] : puts)
        {
            batch->Put(T(key), T(value));
        }
        for (const std::string& key : deletes)
        {
            batch->Delete(T(key));
        }
        metaStore->Commit(batch);
    }

    // The user records of the range, read through the store.
    Contents Read(const TupleRange& range)
    {
        Contents contents;
        for (auto iterator = metaStore->GetIterator(KeyRangeQuery(range)); iterator->IsValid();
             iterator->MoveNext())
        {
            contents.emplace(Text(iterator->GetKey()), Text(iterator->GetValue()));
        }
        return contents;
    }

    // Every user record.
    Contents ReadAll()
    {
        return Read(TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
    }

    const std::shared_ptr<KeyStore>& GetKeyStore() const { return keyStore; }

private:
    void Build()
    {
        metaStore = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, settings));
        metaStore->AddStage(
            std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        stages = factory();
        for (const auto& stage : stages)
        {
            metaStore->AddStage(stage);
        }
        metaStore->LinkStages();
        metaStore->Open();
    }

    bool lmdb;
    StageFactory factory;
    std::shared_ptr<Settings> settings;
    ScopedTempFolder folder;
    std::shared_ptr<KeyStore> keyStore;
    std::vector<std::shared_ptr<MetaStoreStage>> stages;
    std::unique_ptr<MetaStore> metaStore;
};

// "lmdb" or "memory", for parameterised test names.
inline std::string BackendName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Lmdb" : "Memory";
}

} // namespace StageChainTest
