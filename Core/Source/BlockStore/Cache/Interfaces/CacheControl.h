#pragma once

#include "Actors/ActorRef.h"
#include "Actors/EventHandlerBase.h"
#include "BlockStore/Cache/Interfaces/CachePerformance.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

struct FileMetadataOperation;

// What enabling the local block cache does with the cache found on disk.
enum class CacheResetPolicy : std::uint32_t
{
    // Keep the cache.
    Keep = 0,
    // Start with an empty cache.
    ResetCache = 1,
    // Forget the locally configured cache location (a start after the location was lost).
    ResetLocation = 2,
};

namespace BlockStore {

// What other actors ask of the local block cache ("DataCache") as a whole. Every implementation
// keeps the operations in this order.
class CacheControl
{
public:
    // Whether disabling the cache uploads its dirty data first.
    enum class FlushPolicy : std::uint8_t
    {
        NoFlush = 0,
        Flush = 1,
    };

    using EnabledHandler = std::shared_ptr<EventHandlerBase<bool>>;

    virtual ~CacheControl() = default;

    // Takes the file store and the cache's observer, checks the cache location, creates the
    // cache, enables it when configured and connects to the store below. Sent once per start.
    virtual void Initialize(std::shared_ptr<ActorRefBase> fileStore,
                            std::weak_ptr<ActorRefBase> observer) = 0;
    // The cache's size and state; all zero while it does not serve.
    virtual CacheInfo GetCacheInfo() = 0;
    // The cache's counters; all zero while it does not serve.
    virtual CachePerformance GetCachePerformance() = 0;
    // Opens the cache and serves block operations through it.
    virtual void EnableCache(CacheResetPolicy policy) = 0;
    // Closes the cache; block operations go to the store below from then on.
    virtual void DisableCache(FlushPolicy policy) = 0;
    // Flushes the open cache whatever its page store, then the block store below it.
    virtual void ForceFlushAll() = 0;
    // Brings the cache to its configured size.
    virtual void ResizeToConfiguredSize() = 0;
    // Drops the evictable contents of the cache.
    virtual void DropCache() = 0;
    // Cuts the unused tail of the page file. Throws CacheStoppedException "Cache stopping." while
    // the cache does not serve.
    virtual PruneResult PruneCache() = 0;
    // Parallel uploads and backend reads the cache may run.
    virtual void SetBackendPutLimit(unsigned int limit) = 0;
    virtual void SetBackendGetLimit(unsigned int limit) = 0;
    // Starts uploading cached data to the store below. Throws InvalidStateException "Cannot
    // enable backend writes on disabled cache." when the cache does not serve.
    virtual void EnableBackendWrites() = 0;
    // Stops uploading cached data; nothing without a serving cache.
    virtual void DisableBackendWrites() = 0;
    // Subscribers to the enabled state (true after an enable, false after a disable); an equal
    // subscriber is kept once.
    virtual void AddEnabledHandler(EnabledHandler handler) = 0;
    virtual void RemoveEnabledHandler(EnabledHandler handler) = 0;
    // Files with cached data not uploaded yet.
    virtual std::unordered_set<FileId> GetDirtyObjects() = 0;
    virtual void Unpin(const FileId& id) = 0;
    // Unpins every pinned page when the cache serves; otherwise nothing.
    // Throws InvalidStateException "UnpinAll is already running" while an unpinning runs.
    virtual void UnpinAll() = 0;
    // Unpins all, then has the observer pin everything again. Throws InvalidStateException
    // "UnpinAll is already running" while an unpinning runs.
    virtual void ScheduleRepinAll() = 0;
    // Pinned pages of the object; 0 while the cache does not serve.
    virtual std::uint64_t GetPinnedPages(const ExtendedObjectId& id) = 0;
    // A shortening (`operation` carries the truncation flag) of a file whose pages are not all
    // uploaded: its global metadata update is held and goes out with the file's other held
    // changes once its last dirty page is uploaded, so that others never see the new size over
    // blocks not yet stored. False, and nothing held, when the cache does not serve or holds no
    // dirty page of the file: the caller then applies the update itself. A cache that holds
    // nothing back keeps this answer.
    virtual bool HoldTruncationUntilStored(const FileId& /*id*/,
                                           const FileMetadataOperation& /*operation*/)
    {
        return false;
    }
};

} // namespace BlockStore
