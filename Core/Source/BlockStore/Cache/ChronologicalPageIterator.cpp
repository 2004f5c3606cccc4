#include "BlockStore/Cache/ChronologicalPageIterator.h"

#include "BlockStore/Cache/CacheBase.h"

#include <utility>

namespace BlockStore {

DirtyPageEntry PageTraversalContext::Fetch(std::uint64_t toTime)
{
    current = DirtyPageEntry{};
    // Held pages are stepped past on their id alone: a file's uploaded pages stay dirty until it
    // is committed, and reading the records of each on every walk made the walks of a large
    // file's write grow with the square of its pages.
    cache->GetPageMap()->TraverseDirtyPagesByTime(
        GetVisitor(), fromTime, fromPageId, toTime,
        [this](std::uint64_t modTime, std::uint64_t pageId) {
            const CacheBase& flushingPagesOwner = *cache;
            if (flushingPagesOwner.GetFlushingPages().Get(pageId) != CacheBase::FlushingState::Held)
            {
                return false;
            }
            fromTime = modTime;
            fromPageId = pageId + 1;
            // Passed on its key, a held page in the leading run extends it as a looked-up one
            // does: else every restart would step over all the held pages again.
            if (inHeldRun)
            {
                heldRunEnd.time = fromTime;
                heldRunEnd.pageId = fromPageId;
            }
            return true;
        });
    return current;
}

DirtyPageEntry PageTraversalContext::FetchObject(const ExtendedObjectId& object)
{
    current = DirtyPageEntry{};
    cache->GetPageMap()->TraverseObjectDirtyPages(GetVisitor(), object, fromTime, fromPageId,
                                                  0xFFFFFFFFFFFFFFFFull);
    return current;
}

void PageTraversalContext::Rewind()
{
    const CacheBase& flushingPagesOwner = *cache;
    const CacheBase::FlushingPagesTable& flushingPages = flushingPagesOwner.GetFlushingPages();
    const std::uint64_t departures = flushingPages.GetDepartures(CacheBase::FlushingState::Held);
    if (departures != heldRunEnd.departures)
    {
        // A page that left the held state leaves a page for the walk inside the run only when it
        // is still dirty there and not held again: a released upload's page, which goes again.
        // One committed, parked or removed is clean or gone, and one written again moved past
        // every other page (a later time, or a fresh page). Parking a file while others are held
        // would otherwise send every restart over all of their held pages.
        CacheMapperBase* pageMap = cache->GetPageMap();
        const std::pair<std::uint64_t, std::uint64_t> end{heldRunEnd.time, heldRunEnd.pageId};
        bool broken = false;
        const bool told =
            flushingPages.ForEachDepartureSince(heldRunEnd.departures, [&](std::uint64_t pageId) {
                if (broken || flushingPages.Get(pageId) == CacheBase::FlushingState::Held)
                {
                    return;
                }
                const std::uint64_t time = pageMap->GetDirtyTime(pageId);
                broken = time != 0 && std::pair{time, pageId} < end;
            });
        heldRunEnd = !told || broken ? HeldRunEnd{0, 0, departures}
                                     : HeldRunEnd{heldRunEnd.time, heldRunEnd.pageId, departures};
    }
    fromTime = heldRunEnd.time;
    fromPageId = heldRunEnd.pageId;
    inHeldRun = true;
}

PageVisitor PageTraversalContext::GetVisitor()
{
    return [this](PageDescriptor&& page) {
        const CacheBase& flushingPagesOwner = *cache;
        const CacheBase::FlushingState state =
            flushingPagesOwner.GetFlushingPages().Get(page.pageId);
        // A held page is up and only waits for the rest of its file: stopping there would keep
        // that rest from ever being offered.
        if (state == CacheBase::FlushingState::Held)
        {
            fromTime = page.modTime;
            fromPageId = page.pageId + 1;
            if (inHeldRun)
            {
                heldRunEnd.time = fromTime;
                heldRunEnd.pageId = fromPageId;
            }
            return true;
        }
        inHeldRun = false;
        // The page in line is being uploaded: end without moving the cursor rather than skip
        // past it, so the walk never runs ahead of an upload that may still fail.
        if (state != CacheBase::FlushingState::Idle)
        {
            return false;
        }
        fromTime = page.modTime;
        fromPageId = page.pageId + 1;
        current = DirtyPageEntry{std::move(page), 0};
        return false;
    };
}

void ChronologicalPageIterator::SetForce(const bool& value)
{
    force = value;
    Restart();
}

void ChronologicalPageIterator::Restart()
{
    context.Rewind();
    ++restarts;
    if (force || restarts % unlimitedRestartPeriod == 0)
    {
        limit = noLimit;
        return;
    }
    const std::uint64_t now = cache->GetPageMap()->NextModTime();
    // A lag longer than every time handed out so far means no page is old enough yet. The bound
    // must then be 1, not the wrapped difference, and not 0, which the traversal reads as "no
    // bound": times start at 1.
    limit = now > lag ? now - lag : 1;
}

DirtyPageEntry ChronologicalPageIterator::Next()
{
    DirtyPageEntry entry = context.Fetch(limit);
    if (entry.IsEmpty())
    {
        Restart();
        entry = context.Fetch(limit);
    }
    return entry;
}

} // namespace BlockStore
