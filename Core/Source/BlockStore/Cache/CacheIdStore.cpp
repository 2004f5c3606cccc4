/*
 * Stores the cache's id as a one-element tuple in a single record of the key store and reads it
 * back, with a throwing and a non-throwing read that take the same key as the write.
 */
#include "BlockStore/Cache/CacheIdStore.h"

#include "BlockStore/Cache/CacheRecords.h"

namespace BlockStore {

namespace CacheIdStoreLocal {

Tuple CacheIdKey()
{
    return CacheRecords::FixedKey(CacheRecords::cacheIdPrefix, 0);
}

} // namespace CacheIdStoreLocal

using CacheIdStoreLocal::CacheIdKey;

CacheIdStore::CacheIdStore(std::shared_ptr<KeyStore> store)
    : store(std::move(store))
{}

void CacheIdStore::WriteCacheId(const std::string& id)
{
    const Tuple value = MakeTuple(id);
    store->Put(CacheIdKey().GetMemRange(), value.GetMemRange());
}

std::string CacheIdStore::ReadCacheId() const
{
    // Element 0 is the text WriteCacheId put there.
    return CacheRecords::ReadValue(*store, CacheIdKey()).Get(0).TextAsString();
}

std::string CacheIdStore::ReadCacheIdIfPresent() const
{
    Tuple value;
    if (!CacheRecords::TryReadValue(*store, CacheIdKey(), value))
    {
        return {};
    }
    return value.Get(0).TextAsString();
}

} // namespace BlockStore
