#pragma once

#include "Common/Containers/LruCache.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/DescriptorId.h"

#include <cstdint>

namespace BlockStore {

// The log store's shared cache of deserialised descriptors, by the id they are stored under.
// Entries are never invalidated (a stored descriptor never changes); they only age out.
using DescriptorCache = LruMapBase<ObjectLayout::DescriptorId, ObjectLayout::Descriptor>;

// The log store's capacity: a full cache of descriptors of 128 pointers stays within tens of MB.
constexpr std::uint64_t DescriptorCacheCapacity = 10000;

// The cached descriptor in place, now the most recent entry; null when the id is absent. Valid
// only until the fiber next waits: another fiber's insertion may then evict the entry.
inline const ObjectLayout::Descriptor* FindCachedDescriptor(DescriptorCache& cache,
                                                            const ObjectLayout::DescriptorId& id)
{
    auto* entry = cache.Find(id);
    if (entry == nullptr)
    {
        return nullptr;
    }
    cache.Touch(*entry);
    return &entry->second;
}

// A copy of the cached descriptor, now the most recent entry; the empty descriptor when the id is
// absent. A copy, because another fiber's insertion may evict the entry while this one waits.
inline ObjectLayout::Descriptor LookUpDescriptor(DescriptorCache& cache,
                                                 const ObjectLayout::DescriptorId& id)
{
    const ObjectLayout::Descriptor* cached = FindCachedDescriptor(cache, id);
    return cached == nullptr ? ObjectLayout::Descriptor() : *cached;
}

} // namespace BlockStore
