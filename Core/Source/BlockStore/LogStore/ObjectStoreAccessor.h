#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/GetObjectOptions.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <cstdint>
#include <string>

namespace BlockStore {

// The object-store face of the log store that the layout helpers reach through their manager
// context. Both calls may suspend the calling fiber of the log store actor; they fail as the
// object store does (ObjectStoreException and its subclasses).
class ObjectStoreAccessor
{
public:
    virtual ~ObjectStoreAccessor() = default;

    // Reads the target's size of bytes of the object from `offset` into the target; returns the
    // bytes read, fewer when the object ends first.
    virtual MemRange GetObject(const std::string& bucket, const std::string& key,
                               BasicMutableBuffer* target, std::uint64_t offset,
                               GetObjectOptions options) = 0;

    // Writes the whole object, replacing one under the same key.
    virtual void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                           ObjectStoreRetryStrategy retryStrategy) = 0;
};

} // namespace BlockStore
