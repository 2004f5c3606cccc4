#pragma once

#include "Actors/ActorEvent.h"
#include "BlockStore/Cache/ChronologicalPageIterator.h"
#include "BlockStore/Cache/DirtyPageIterator.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <list>
#include <memory>

namespace BlockStore {

class CacheBase;

// Where a flush of a file starts looking for its dirty pages: the modification time and page id
// of the file's newest page whose upload is in flight, or (0, 0) when none is.
struct Marker
{
    std::uint64_t modTime = 0;
    std::uint64_t pageId = 0;
};

// Told when the upload of a page it handed to the write-back has ended, successfully or not.
class BackendUpdateListener
{
public:
    virtual ~BackendUpdateListener() = default;

    virtual void OnBackendUpdate(const INodeId& file) = 0;
};

// Waits for the dirty pages of chosen files to reach the store below the cache.
class ObjectFlushManagerBase
{
public:
    virtual ~ObjectFlushManagerBase() = default;

    // Returns once the file has no dirty page and no upload in flight. Throws
    // ObjectFlushPausedException (an IoException) "Object flushing is disabled" when the manager
    // is disabled, and "Object flushing was interrupted" when it is disabled while the caller
    // waits: the file's pages stay dirty in both cases.
    virtual void AwaitFlush(const INodeId& file, const Marker& marker) = 0;
    virtual void Enable() = 0;
    // Wakes every waiter; their callers fail as interrupted.
    virtual void Disable() = 0;
};

// The dirty pages of one file in (modification time, page id) order from a cursor on, skipping
// nothing: a file whose next dirty page is being uploaded yields no page until that upload ends.
class ObjectPageIterator : public DirtyPageIterator
{
public:
    // The cursor stands before every dirty page whose (time, page id) is not below it.
    ObjectPageIterator(CacheBase* cache, const INodeId& file, std::uint64_t fromTime = 0,
                       std::uint64_t fromPageId = 0);

    // Moves the cursor back to (0, 0).
    void Restart() override;
    // The next page from the cursor on, moving the cursor past it; empty when there is none or
    // when that page is being uploaded.
    DirtyPageEntry Next() override;

    const INodeId& GetFile() const { return file; }

private:
    INodeId file;
    PageTraversalContext traversal;
};

// One per write-back. While a file has a waiter, the manager is the write-back's first source of
// dirty pages, so the pages of files being flushed go out before all others; it marks every page
// it hands out with itself as the listener, and completes a waiter once its file has no dirty page
// and no upload of its own outstanding. Used on the cache's actor only.
class ObjectFlushManager : public ObjectFlushManagerBase,
                           public BackendUpdateListener,
                           public DirtyPageIterator
{
public:
    // Disabled, without waiters. The cache must outlive the manager.
    explicit ObjectFlushManager(CacheBase* cache);

    // The first caller for a file makes its waiter, starting after the marker's page; later
    // callers share that waiter and their marker is not used.
    void AwaitFlush(const INodeId& file, const Marker& marker) override;
    void Enable() override;
    // The woken waiters are removed, so that a flush asked after a later Enable waits anew
    // instead of finding the old waiter's event set while its file is still dirty.
    void Disable() override;

    void OnBackendUpdate(const INodeId& file) override;
    // Wakes the file's waiter, whose callers fail with IoException: a dirty page of the file
    // cannot be uploaded. Nothing happens when the file has no waiter.
    void FailFlush(const INodeId& file);

    // Moves every waiter's cursor back to (0, 0), as the write-back does after a failed upload.
    void Restart() override;
    // The next page of the oldest waiter's file that has one; completes and removes the waiters
    // whose files turn out flushed on the way. Empty while disabled.
    DirtyPageEntry Next() override;

    bool IsEnabled() const { return enabled; }
    std::size_t GetWaiterCount() const { return waiters.size(); }
    // Whether a flush of the file is being waited for.
    bool IsAwaited(const INodeId& file) const;

private:
    struct Waiter
    {
        ObjectPageIterator iterator;
        ActorEvent completion;
        std::int32_t outstanding = 0;
        // Shared with the callers, who look at it once woken, when the waiter may be gone.
        std::shared_ptr<bool> failed = std::make_shared<bool>(false);
    };

    bool IsFlushed(const INodeId& file) const;

    CacheBase* cache;
    // A list, so that the waiters that callers hold keep their place while others are removed.
    std::list<Waiter> waiters;
    bool enabled = false;
};

} // namespace BlockStore
