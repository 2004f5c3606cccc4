#pragma once

#include "Common/Containers/LruCache.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/DescriptorId.h"

#include <cstdint>

namespace BlockStore {

// The log store's shared cache of deserialised descriptors, by the id they are stored under.
// Entries are never invalidated (a stored descriptor never changes); they only age out.
using DescriptorCache = LruCache<ObjectLayout::DescriptorId, ObjectLayout::Descriptor>;

// The log store's capacity: a full cache of descriptors of 128 pointers stays within tens of MB.
constexpr std::uint64_t DescriptorCacheCapacity = 10000;

} // namespace BlockStore
