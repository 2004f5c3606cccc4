/*
 * Makes callers wait until a chosen file's dirty pages have been uploaded, and feeds those pages
 * to the write-back. AwaitFlush queues one waiter per file and sleeps on its event; Next hands out
 * pages of the waiting files and counts them, and OnBackendUpdate counts them back as uploads end.
 * A waiter completes when its count is zero and the page map shows no dirty page, a test made in
 * both of those methods. FailFlush and Disable end waits early.
 */
#include "BlockStore/Cache/ObjectFlushManager.h"

#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace BlockStore {

ObjectPageIterator::ObjectPageIterator(CacheBase* cache, const INodeId& file,
                                       std::uint64_t fromTime, std::uint64_t fromPageId)
    : file(file)
    , traversal(cache)
{
    traversal.SetCursor(fromTime, fromPageId);
}

// A page whose upload failed lies behind the cursor, so without the rewind it would not be offered
// again.
void ObjectPageIterator::Restart()
{
    traversal.Rewind();
}

DirtyPageEntry ObjectPageIterator::Next()
{
    // Only the first page in line counts: while it is being uploaded the file has nothing to
    // give, even if younger pages follow, so that its pages never go out of order.
    return traversal.FetchObject(ExtendedObjectId(file));
}

ObjectFlushManager::ObjectFlushManager(CacheBase* cache)
    : cache(cache)
{}

void ObjectFlushManager::AwaitFlush(const INodeId& file, const Marker& marker)
{
    if (!enabled)
    {
        THROW_EXCEPTION(ObjectFlushPausedException("Object flushing is disabled"), file);
    }
    auto waiter = std::find_if(waiters.begin(), waiters.end(), [&file](const Waiter& candidate) {
        return candidate.iterator.GetFile() == file;
    });
    if (waiter == waiters.end())
    {
        // A marker of (50, 7) puts the cursor at (50, 8), past the page already in flight. That
        // page is not in the outstanding count; the waiter still depends on it through the page
        // map's dirty check.
        waiters.push_back(Waiter{ObjectPageIterator(cache, file, marker.modTime, marker.pageId + 1),
                                 ActorEvent::ForContext(cache->GetActorContext()), 0});
        waiter = std::prev(waiters.end());
    }
    // The waiter may be removed while we wait; nothing of it is touched afterwards.
    const std::shared_ptr<bool> failed = waiter->failed;
    waiter->completion.Await();
    // Tested before enabled, so a page that cannot be uploaded is reported as such even if the
    // manager has been disabled since.
    if (*failed)
    {
        THROW_EXCEPTION(IoException("A dirty page of the file fails its check and cannot be "
                                    "flushed until its block is written again"),
                        file);
    }
    if (!enabled)
    {
        THROW_EXCEPTION(ObjectFlushPausedException("Object flushing was interrupted"), file);
    }
}

void ObjectFlushManager::Enable()
{
    enabled = true;
    GetDefaultLogger().Log(LogLevel::Debug, "Object flushing enabled.");
}

void ObjectFlushManager::Disable()
{
    enabled = false;
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Interrupting ", waiters.size(), " object flush calls...");
    }
    // The member list is emptied before the first event is set, while the local list keeps the
    // events alive until all are set.
    std::list<Waiter> woken = std::move(waiters);
    // A moved-from list is valid but its content is unspecified, so it is cleared explicitly.
    waiters.clear();
    for (Waiter& waiter : woken)
    {
        waiter.completion.Set();
    }
}

bool ObjectFlushManager::IsAwaited(const INodeId& file) const
{
    return std::any_of(waiters.begin(), waiters.end(),
                       [&file](const Waiter& waiter) { return waiter.iterator.GetFile() == file; });
}

bool ObjectFlushManager::IsFlushed(const INodeId& file) const
{
    return !cache->GetPageMap()->HasDirtyPages(ExtendedObjectId(file));
}

void ObjectFlushManager::OnBackendUpdate(const INodeId& file)
{
    if (!enabled)
    {
        return;
    }
    const auto waiter =
        std::find_if(waiters.begin(), waiters.end(), [&file](const Waiter& candidate) {
            return candidate.iterator.GetFile() == file;
        });
    if (waiter == waiters.end())
    {
        return;
    }
    // The count drops on each report, and the page map is asked only once it reaches zero. With
    // two pages handed out, the first report leaves 1 and returns. If the second leaves 0 but a
    // page is still dirty, the waiter stays and Next goes on serving it.
    if (--waiter->outstanding != 0 || !IsFlushed(file))
    {
        return;
    }
    waiter->completion.Set();
    waiters.erase(waiter);
}

// The flag is set before the event so that the woken caller sees it. The caller took its own
// reference to the flag before waiting, so erasing the waiter does not destroy it.
void ObjectFlushManager::FailFlush(const INodeId& file)
{
    const auto waiter =
        std::find_if(waiters.begin(), waiters.end(), [&file](const Waiter& candidate) {
            return candidate.iterator.GetFile() == file;
        });
    if (waiter == waiters.end())
    {
        return;
    }
    *waiter->failed = true;
    waiter->completion.Set();
    waiters.erase(waiter);
}

void ObjectFlushManager::Restart()
{
    for (Waiter& waiter : waiters)
    {
        waiter.iterator.Restart();
    }
}

DirtyPageEntry ObjectFlushManager::Next()
{
    if (!enabled)
    {
        return DirtyPageEntry{};
    }
    for (auto waiter = waiters.begin(); waiter != waiters.end();)
    {
        DirtyPageEntry entry = waiter->iterator.Next();
        // Returning at the first page found gives the oldest waiter priority: younger ones get a
        // turn only when those before them have nothing to offer now.
        if (!entry.IsEmpty())
        {
            entry.page.listener = this;
            // Balanced by the decrement in OnBackendUpdate, which reaches this manager through the
            // listener set above.
            ++waiter->outstanding;
            return entry;
        }
        // Completes files that were clean when the wait began or whose last pages went out through
        // another source; no upload report to this manager would wake those callers.
        if (waiter->outstanding != 0 || !IsFlushed(waiter->iterator.GetFile()))
        {
            ++waiter;
            continue;
        }
        waiter->completion.Set();
        waiter = waiters.erase(waiter);
    }
    return DirtyPageEntry{};
}

} // namespace BlockStore
