#pragma once

namespace BlockStore {

// What other actors ask of the local block cache ("DataCache") as a whole. Every implementation
// keeps the operations in this order.
class CacheControl
{
public:
    virtual ~CacheControl() = default;

    // Flushes the open cache, then the block store below it (in every case).
    virtual void FlushCache() = 0;
    // Unpins every pinned page when the cache is present and enabled; otherwise nothing.
    // Throws InvalidStateException "UnpinAll is already running" while an unpinning runs.
    virtual void UnpinAll() = 0;
    // Starts uploading cached data to the store below. Throws InvalidStateException "Cannot
    // enable backend writes on disabled cache." when the cache is absent or disabled.
    virtual void EnableBackendWrites() = 0;
    // Stops uploading cached data; nothing without an enabled cache.
    virtual void DisableBackendWrites() = 0;
};

} // namespace BlockStore
