#pragma once

#include "BlockStore/Cache/PageDescriptor.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStore.h"

// What the page map's everyday operations and its recovery share.
namespace BlockStore::CacheMapperInternal {

// A stored size of all ones is unset and counts as no bytes.
inline std::int64_t CountedBytes(std::uint32_t storedBytes)
{
    return storedBytes == PageDescriptor::unsetSize ? 0 : storedBytes;
}

// Calls `visit` with each key and value of the range in order until it answers false.
template <typename Visit>
void Scan(KeyStore& store, const KeyRange& range, Visit&& visit)
{
    for (auto iterator = store.GetIterator(range); iterator->IsValid(); iterator->MoveNext())
    {
        if (!visit(ConstTuple(iterator->GetKey()), ConstTuple(iterator->GetValue())))
        {
            return;
        }
    }
}

inline bool Exists(const KeyStore& store, const ConstTuple& key)
{
    return store.Exists(key.GetMemRange());
}

inline bool AnyRecord(KeyStore& store, const KeyRange& range)
{
    return store.GetIterator(range)->IsValid();
}

} // namespace BlockStore::CacheMapperInternal
