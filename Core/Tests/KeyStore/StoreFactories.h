#pragma once

// The stores the conformance suite runs against, each built fresh for one test.

#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <memory>
#include <string>

struct LmdbStoreFactory
{
    std::unique_ptr<KeyStore> Create(std::shared_ptr<KeyComparator> comparator)
    {
        auto store = std::make_unique<LMDBStore>(std::move(comparator));
        store->Open(folder.Path() / std::to_string(++count),
                    PersistentKeyStore::ResourcePolicy::Keep);
        return store;
    }

    ScopedTempFolder folder;
    int count = 0;
};

struct StoreFactoryNames
{
    template <typename Factory>
    static std::string GetName(int)
    {
        if constexpr (std::is_same_v<Factory, LmdbStoreFactory>)
        {
            return "LMDB";
        }
        else
        {
            return "Other";
        }
    }
};
