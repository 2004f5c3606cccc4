#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "ConfigManager/FormatDataSize.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

// Sizing of the cache and its three page pools. Every freed page returns through ReleasePages,
// which pays a waiting shrink first, then refills the read reserve, the write reserve and finally
// the available pool.

namespace BlockStore {

namespace CacheSizingLocal {
constexpr std::uint64_t availableHeadroomBytes = 167772160;  // 160 MiB
constexpr std::uint64_t reserveHeadroomBytes = 20971520;     // 20 MiB
constexpr std::uint64_t diskSpaceKeptFreeBytes = 5368709120; // 5 GiB
constexpr std::uint64_t reductionStep = 10;

std::string FormatGiB(std::uint64_t bytes)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2)
         << static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0) << " GiB";
    return text.str();
}
} // namespace CacheSizingLocal

using namespace CacheSizingLocal;

void Cache::AdoptOpenedStores(const CacheSettings& openedSettings,
                              const CacheCollaborators& openedCollaborators,
                              std::shared_ptr<CacheUpdaterBase> openedUpdater)
{
    settings = openedSettings;
    collaborators = openedCollaborators;
    updater = std::move(openedUpdater);
    opened = true;
}

std::uint64_t Cache::GetAvailableCount(const Semaphore* pool)
{
    if (pool == nullptr || pool->HasWaiters())
    {
        return 0;
    }
    return pool->GetAvailable();
}

std::uint64_t Cache::GetReserveSize(std::uint64_t pageCount)
{
    return std::max<std::uint64_t>(pageCount * 5 / 50, 1);
}

std::uint64_t Cache::GetTotalTarget() const
{
    return availablePagesTarget + readReserveTarget + writeReserveTarget;
}

void Cache::RequirePools() const
{
    if (!ArePoolsSetUp())
    {
        THROW_EXCEPTION(InvalidStateException("The cache's page pools are not set up."));
    }
}

std::uint64_t Cache::GetConfiguredPageBytes() const
{
    const std::uint64_t configured = collaborators.resizeHelper->GetConfiguredSize();
    return configured / settings.pageSize * settings.pageSize;
}

void Cache::SetUpAvailablePages()
{
    const std::uint64_t pages = pageStore->GetPageCount();
    readReserveTarget = writeReserveTarget = GetReserveSize(pages);
    availablePagesTarget = SubtractOrZero(pages, readReserveTarget + writeReserveTarget);

    const auto onExhausted = [this] { OnPoolExhausted(); };
    priorityPool = nullptr;
    pagesOwed = 0;
    availablePages = std::make_unique<Semaphore>(nullptr, 0, onExhausted);
    readReserve = std::make_unique<Semaphore>(nullptr, 0, onExhausted);
    writeReserve = std::make_unique<Semaphore>(nullptr, 0, onExhausted);

    ReleasePages(SubtractOrZero(pages, allocator->GetLockedPageCount()));
    logger.Log(LogLevel::Info,
               "Opened cache with availablePages=", GetAvailableCount(availablePages.get()), "/",
               availablePagesTarget, " readReserve=", GetAvailableCount(readReserve.get()), "/",
               readReserveTarget, " writeReserve=", GetAvailableCount(writeReserve.get()), "/",
               writeReserveTarget);
}

void Cache::RejectPageWaiters()
{
    for (Semaphore* pool : {availablePages.get(), readReserve.get(), writeReserve.get()})
    {
        if (pool != nullptr)
        {
            pool->RejectWaiting(CacheStoppedException());
        }
    }
}

void Cache::OnPoolExhausted()
{
    if (collaborators.resizeHelper == nullptr)
    {
        return;
    }
    if (pageStore->GetCapacity() >= GetConfiguredPageBytes())
    {
        return;
    }
    if (collaborators.resizeHelper->CanExpand(allocator->GetInitializedPageCount(),
                                              pageStore->GetPageCount(), nullptr))
    {
        // After a refusal the retries keep coming, but a waiting write cannot count on them.
        growthAwaited = !growthRefused;
        collaborators.resizeHelper->ScheduleResize(0);
    }
}

bool Cache::IsGrowthAwaited() const
{
    return growthAwaited && !growthRefused && !(resizeGate && resizeGate->IsRunning());
}

void Cache::EndAwaitedGrowth()
{
    if (!growthAwaited)
    {
        return;
    }
    growthAwaited = false;
    // The write-back held its commits for this growth; a write still waiting needs them now.
    if (updater && writeReserve && writeReserve->HasWaiters())
    {
        try
        {
            updater->ScheduleUpdates(true);
        }
        catch (...)
        {
            // Run from the end of a resize, which cannot fail for it: the next scheduled run
            // commits instead.
            logger.Log(LogLevel::Error, "Cannot schedule the write-back after a cache growth: ",
                       CurrentExceptionToString());
        }
    }
}

void Cache::ReleasePages(std::uint64_t count)
{
    if (count == 0 || !ArePoolsSetUp())
    {
        return;
    }
    if (priorityPool != nullptr && pagesOwed > 0)
    {
        const std::uint64_t paid = std::min(count, pagesOwed);
        pagesOwed -= paid;
        count -= paid;
        priorityPool->Release(paid);
    }
    const auto refill = [&count](Semaphore& pool, std::uint64_t target) {
        const std::uint64_t available = GetAvailableCount(&pool);
        if (count > 0 && available < target)
        {
            const std::uint64_t refilled = std::min(count, target - available);
            count -= refilled;
            pool.Release(refilled);
        }
    };
    refill(*readReserve, readReserveTarget);
    refill(*writeReserve, writeReserveTarget);
    if (count > 0)
    {
        availablePages->Release(count);
    }
}

void Cache::AwaitAcquireWithPriority(Semaphore* pool, std::uint64_t count)
{
    priorityPool = pool;
    pagesOwed = count;
    ScopedAction clearPriority([this] {
        priorityPool = nullptr;
        pagesOwed = 0;
    });
    pool->AwaitAcquire(count);
}

bool Cache::IsRunningLowOnPages()
{
    const float pageSize = static_cast<float>(settings.pageSize);
    const auto isLow = [pageSize](const Semaphore* pool, std::uint64_t target,
                                  std::uint64_t headroomBytes) {
        const float targetPages = static_cast<float>(target);
        return targetPages - static_cast<float>(GetAvailableCount(pool)) +
                   static_cast<float>(headroomBytes) / pageSize >
               targetPages;
    };
    return isLow(availablePages.get(), availablePagesTarget, availableHeadroomBytes) ||
           isLow(readReserve.get(), readReserveTarget, reserveHeadroomBytes) ||
           isLow(writeReserve.get(), writeReserveTarget, reserveHeadroomBytes);
}

bool Cache::HasEnoughDiskSpace(std::uint64_t requiredBytes, std::uint64_t* availableOut)
{
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    if (!collaborators.resizeHelper->GetDiskSpace(&available, &total))
    {
        return true;
    }
    if (availableOut != nullptr)
    {
        *availableOut = available;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    logger.Log(LogLevel::Debug, "Asking for ", FormatGiB(requiredBytes),
               " cache, the current cache size is ", FormatGiB(pageStore->GetCapacity()),
               ", the required additional free disk space is: ", FormatGiB(requiredBytes),
               ". Available disk space: ", FormatGiB(available), " / ", FormatGiB(total),
               ". Retrieving disk space information took ", micros, " mu.");
    return available >= requiredBytes;
}

CacheResizeStatus Cache::ExpandCache()
{
    const std::uint64_t pageSize = settings.pageSize;
    const std::uint64_t pages = pageStore->GetPageCount();
    std::uint64_t newPages = 0;
    if (!collaborators.resizeHelper->CanExpand(allocator->GetInitializedPageCount(), pages,
                                               &newPages))
    {
        return CacheResizeStatus::ResizeDone;
    }
    const std::uint64_t required =
        SubtractOrZero(newPages, pages) * pageSize + diskSpaceKeptFreeBytes;
    std::uint64_t available = 0;
    if (!HasEnoughDiskSpace(required, &available))
    {
        // A cache held far below its configured size makes every write wait for an upload once
        // its few pages are dirty: the user has to hear why, once, not at every retry.
        if (!shortOfDiskLogged)
        {
            shortOfDiskLogged = true;
            logger.Log(LogLevel::Warning, "The cache stays at ",
                       FormatDataSize(pageStore->GetCapacity(), false), " of its configured ",
                       FormatDataSize(GetConfiguredPageBytes(), false), ": growing it needs ",
                       FormatDataSize(required, false), " of free disk space (",
                       FormatDataSize(diskSpaceKeptFreeBytes, false), " are kept free), and ",
                       FormatDataSize(available, false),
                       " is free. Writes wait for uploads whenever its pages are dirty.");
        }
        growthRefused = true;
        return CacheResizeStatus::ExpandFailed;
    }
    shortOfDiskLogged = false;
    growthRefused = false;
    logger.Log(LogLevel::Debug, "Expanding cache to ", FormatDataSize(newPages * pageSize, false),
               "...");
    if (newPages >= pages && pageStore->GetPageCount() < newPages)
    {
        const std::uint64_t old = pageStore->GetPageCount();
        pageStore->Resize(newPages);
        logger.Log(LogLevel::Debug, "Cache expanded from actual ", old, " pages to ",
                   pageStore->GetPageCount(), " pages.");
    }
    GrowPageReservations(newPages);
    settings.size = std::max(newPages * pageSize, CacheSettings::minimumPageCount * pageSize);
    settings.pageCount = settings.size / pageSize;
    const std::uint64_t filePages = pageStore->GetPageCount();
    logger.Log(LogLevel::Debug,
               "Excess pages left to reclaim = ", SubtractOrZero(filePages, settings.pageCount));
    return filePages > settings.pageCount ? CacheResizeStatus::ContractionPending
                                          : CacheResizeStatus::ResizeDone;
}

void Cache::GrowPageReservations(std::uint64_t newPageCount)
{
    const std::uint64_t total = GetTotalTarget();
    if (newPageCount == total)
    {
        return;
    }
    const std::uint64_t reserve = GetReserveSize(newPageCount);
    const std::uint64_t growth = SubtractOrZero(newPageCount, total);

    const std::uint64_t readGrowth = std::min(SubtractOrZero(reserve, readReserveTarget), growth);
    if (readGrowth != 0)
    {
        readReserveTarget = reserve;
        ReleasePages(readGrowth);
    }
    logger.Log(LogLevel::Debug, "Total ", "read", " reserve = ", readReserveTarget, ", available ",
               "read", " reserve = ", GetAvailableCount(readReserve.get()));

    const std::uint64_t writeGrowth =
        std::min(SubtractOrZero(reserve, writeReserveTarget), growth - readGrowth);
    if (writeGrowth != 0)
    {
        writeReserveTarget = reserve;
        ReleasePages(writeGrowth);
    }
    logger.Log(LogLevel::Debug, "Total ", "write", " reserve = ", writeReserveTarget,
               ", available ", "write", " reserve = ", GetAvailableCount(writeReserve.get()));

    IncreaseAvailablePages(growth - readGrowth - writeGrowth);
}

void Cache::IncreaseAvailablePages(std::uint64_t count)
{
    if (count == 0 || !ArePoolsSetUp())
    {
        return;
    }
    ReleasePages(count);
    availablePagesTarget += count;
    logger.Log(LogLevel::Debug, "Available pages increased by ", count);
    logger.Log(LogLevel::Debug, "Available pages = ", GetAvailableCount(availablePages.get()));
}

bool Cache::AwaitReducePageReserve(const char* name, std::uint64_t reduction, std::uint64_t* target,
                                   Semaphore* pool)
{
    if (pool == nullptr)
    {
        return true;
    }
    logger.Log(LogLevel::Debug, "Available ", name, " reserve = ", GetAvailableCount(pool),
               " out of ", *target);
    logger.Log(LogLevel::Debug, "Reducing the ", name, " reserve by ", reduction, "...");
    std::uint64_t reduced = pool->TryAcquire(reduction, true);
    *target -= reduced;
    logger.Log(LogLevel::Debug, "Reduced the ", name, " reserve by ", reduced, " out of ",
               reduction, " required reduction");
    try
    {
        while (reduced < reduction)
        {
            const std::uint64_t step = std::min(reduction - reduced, reductionStep);
            AwaitAcquireWithPriority(pool, step);
            logger.Log(LogLevel::Debug, "Available ", name, " reserve decreased by ", step);
            reduced += step;
            *target -= step;
        }
    }
    catch (...)
    {
        try
        {
            throw;
        }
        catch (const CacheStoppedException&)
        {
            logger.Log(LogLevel::Info, "Cache is stopping. Interrupted shrinking of ", name,
                       " reserve by ", reduction, " pages. Restoring ", reduced, " reduced pages.");
        }
        catch (...)
        {}
        *target += reduced;
        ReleasePages(reduced);
        return false;
    }
    logger.Log(LogLevel::Info, "Available ", name, " reserve decreased by ", reduction);
    logger.Log(LogLevel::Debug, "Total ", name, " reserve = ", *target, ", available ", name,
               " reserve = ", GetAvailableCount(pool));
    return true;
}

bool Cache::AwaitReduceAvailablePages(std::uint64_t reduction)
{
    if (reduction == 0 || !ArePoolsSetUp())
    {
        return true;
    }
    Semaphore* pool = availablePages.get();
    logger.Log(LogLevel::Debug, "Available pages = ", GetAvailableCount(pool));
    logger.Log(LogLevel::Debug, "Reducing available pages by ", reduction, "...");
    std::uint64_t reduced = pool->TryAcquire(reduction, true);
    availablePagesTarget -= reduced;
    logger.Log(LogLevel::Debug, "Reduced the available pages by ", reduced, " out of ", reduction,
               " required reduction");
    try
    {
        while (reduced < reduction)
        {
            // Waits until writes let go of at least one page before taking more of the pool.
            writeReserve->AwaitAcquire(1);
            ReleasePages(1);
            const std::uint64_t step = std::min(reduction - reduced, reductionStep);
            const std::uint64_t pinned = pageMap->GetPinnedPageCount();
            if (availablePagesTarget <= pinned + step)
            {
                logger.Log(LogLevel::Warning, "Cannot shrink cache due to ", pinned,
                           " pinned pages.");
                THROW_EXCEPTION(InvalidConfigException("Cannot shrink cache due to pinned pages"));
            }
            AwaitAcquireWithPriority(pool, step);
            logger.Log(LogLevel::Trace, "Available pages reserve decreased by ", step);
            reduced += step;
            availablePagesTarget -= step;
        }
    }
    catch (...)
    {
        try
        {
            throw;
        }
        catch (const CacheStoppedException&)
        {
            logger.Log(LogLevel::Info,
                       "Cache is stopping. Interrupted shrinking of available pages by ", reduction,
                       " pages. Restoring ", reduced, " reduced pages.");
        }
        catch (...)
        {}
        availablePagesTarget += reduced;
        ReleasePages(reduced);
        return false;
    }
    logger.Log(LogLevel::Info, "Available pages decreased to ", GetAvailableCount(pool), " by ",
               reduction);
    return true;
}

bool Cache::ShrinkPageReservations(std::uint64_t newSizeBytes)
{
    const std::uint64_t total = GetTotalTarget();
    const std::uint64_t newPages = newSizeBytes / settings.pageSize;
    if (total == newPages)
    {
        return true;
    }
    const std::uint64_t reserve = GetReserveSize(newPages);
    const std::uint64_t readCut =
        readReserveTarget == 0 ? 0 : SubtractOrZero(readReserveTarget, reserve);
    std::uint64_t writeCut = SubtractOrZero(writeReserveTarget, reserve);

    const std::uint64_t pinned = pageMap->GetPinnedPageCount();
    const std::uint64_t keptReserves =
        (readReserveTarget - readCut) + (writeReserveTarget - writeCut);
    if (pinned >= SubtractOrZero(newPages, keptReserves))
    {
        logger.Log(LogLevel::Warning, "Cannot shrink cache to ",
                   FormatDataSize(newSizeBytes, false), " due to ",
                   FormatDataSize(pinned * settings.pageSize, false), " of pinned data.");
        return false;
    }
    logger.Log(LogLevel::Notice, "Shrinking cache to ", FormatDataSize(newSizeBytes, false), "...");

    const std::uint64_t readTargetBefore = readReserveTarget;
    if (!AwaitReducePageReserve("read", readCut, &readReserveTarget, readReserve.get()))
    {
        return false;
    }
    const auto restoreRead = [&] {
        readReserveTarget = readTargetBefore;
        ReleasePages(readCut);
    };
    writeCut = std::min(writeCut, SubtractOrZero(total - newPages, readCut));
    const std::uint64_t writeTargetBefore = writeReserveTarget;
    if (!AwaitReducePageReserve("write", writeCut, &writeReserveTarget, writeReserve.get()))
    {
        restoreRead();
        return false;
    }
    if (!AwaitReduceAvailablePages(SubtractOrZero(total - newPages, readCut + writeCut)))
    {
        writeReserveTarget = writeTargetBefore;
        ReleasePages(writeCut);
        restoreRead();
        return false;
    }
    return true;
}

CacheResizeStatus Cache::ShrinkCache(std::uint64_t newSizeBytes)
{
    const std::uint64_t pageSize = settings.pageSize;
    const std::uint64_t old = pageStore->GetPageCount();
    if (!ShrinkPageReservations(newSizeBytes))
    {
        return CacheResizeStatus::ShrinkFailed;
    }
    settings.size = std::max(newSizeBytes, CacheSettings::minimumPageCount * pageSize);
    settings.pageCount = settings.size / pageSize;
    const CacheResizeStatus status = ContractPageFile();
    logger.Log(LogLevel::Notice, "Cache shrunk from actual ", old, " pages to ", GetTotalTarget(),
               " pages.");
    logger.Log(LogLevel::Notice, "Excess pages left to reclaim = ",
               SubtractOrZero(pageStore->GetPageCount(), settings.pageCount));
    return status;
}

CacheResizeStatus Cache::ApplyConfiguredSize()
{
    ++performance.resizeAttempts;
    // Every way out ends the awaited growth: it came, or it will not come from this resize.
    ScopedAction endGrowth([this] { EndAwaitedGrowth(); });
    if (!opened || !ArePoolsSetUp())
    {
        return lastResizeStatus;
    }
    SingleOperation& gate = *resizeGate;
    gate.AwaitBegin();
    ScopedAction endGate([&gate] { gate.End(); });

    const std::uint64_t pageSize = settings.pageSize;
    const std::uint64_t target = GetConfiguredPageBytes();
    const std::uint64_t current = pageSize * GetTotalTarget();
    ScopedAction traceExit;
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        const auto started = std::chrono::steady_clock::now();
        eventTracer->Trace(std::string("ApplyConfiguredSize"), current, target,
                           performance.resizeAttempts);
        traceExit = ScopedAction([this, started] {
            eventTracer->Trace(
                std::string("ApplyConfiguredSize exited"),
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()));
        });
    }
    if (current == target)
    {
        return lastResizeStatus;
    }
    logger.Log(LogLevel::Debug, "Resizing cache from ", pageStore->GetPageCount(), " to ",
               target / pageSize,
               " pages , with availablePages=", GetAvailableCount(availablePages.get()), "/",
               availablePagesTarget, " readReserve=", GetAvailableCount(readReserve.get()), "/",
               readReserveTarget, " writeReserve=", GetAvailableCount(writeReserve.get()), "/",
               writeReserveTarget, " locked=", allocator->GetLockedPageCount(),
               " pinned=", pageMap->GetPinnedPageCount());
    const bool expanding = current < target;
    try
    {
        CacheResizeStatus status;
        if (expanding)
        {
            status = ExpandCache();
        }
        else
        {
            lastResizeStatus = CacheResizeStatus::Shrinking;
            status = ShrinkCache(target);
        }
        lastResizeStatus = status;
        return status;
    }
    catch (const CacheStoppedException&)
    {
        logger.Log(LogLevel::Fatal, "Cache resize failed: ", CurrentExceptionToString());
    }
    catch (...)
    {
        logger.Log(LogLevel::Fatal, "Cache resize failed: ", CurrentExceptionToString(),
                   ". Retry will be scheduled.");
    }
    growthRefused = growthRefused || expanding;
    return expanding ? CacheResizeStatus::ExpandFailed : CacheResizeStatus::ShrinkFailed;
}

} // namespace BlockStore
