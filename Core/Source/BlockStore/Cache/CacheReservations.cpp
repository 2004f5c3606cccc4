/*
 * Keeps count of the cache's free pages in three semaphores, the available pages, the read reserve
 * and the write reserve, each with a target size. Requests take pages from the pools before they
 * use them, and ReleasePages hands pages back, first to a shrink that waits for them, then to the
 * reserves, then to the available pages. A resize moves targets and pool contents together and
 * runs behind a gate that admits one at a time. SetUpAvailablePages has to run before any
 * reservation. Shrinking may leave the page file too long, and ContinueContraction trims the rest
 * later.
 */
#include "BlockStore/Cache/CacheReservations.h"

#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoppedException.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Cache/PagesInUse.h"
#include "BlockStore/Common/Block.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/StringUtils.h"
#include "ConfigManager/FormatDataSize.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

namespace BlockStore {

namespace {
// The headrooms are the levels below which IsRunningLowOnPages reports a pool as low.
constexpr std::uint64_t availableHeadroomBytes = 167772160;  // 160 MiB
constexpr std::uint64_t reserveHeadroomBytes = 20971520;     // 20 MiB
constexpr std::uint64_t diskSpaceKeptFreeBytes = 5368709120; // 5 GiB
// Pages a shrink waits for at a time. Small steps let it lower the target as it goes and look at
// the pinned pages again between waits.
constexpr std::uint64_t reductionStep = 10;

// Page counts are unsigned, so a plain subtraction below zero would wrap to a huge count; here 3
// minus 5 gives 0.
std::uint64_t SaturatingSubtract(std::uint64_t left, std::uint64_t right)
{
    return left > right ? left - right : 0;
}

std::string FormatGiB(std::uint64_t bytes)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2)
         << static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0) << " GiB";
    return text.str();
}
} // namespace

CacheReservations::CacheReservations(CacheReservationsHost& host, CacheStoreBase& pageStore,
                                     CacheAllocatorBase& allocator, CacheMapperBase& pageMap,
                                     CacheSettings& settings)
    : m_host(host)
    , m_pageStore(pageStore)
    , m_allocator(allocator)
    , m_pageMap(pageMap)
    , m_settings(settings)
    , m_logger("DataCache.Reservations")
{}

CacheReservations::~CacheReservations() = default;

// A pool with waiters counts as empty, because what it holds is already wanted. ReleasePages
// therefore offers such a reserve up to its full target. A null pool gives 0, which lets the log
// lines ask before the pools exist.
std::uint64_t CacheReservations::GetAvailableCount(const Semaphore* pool)
{
    if (pool == nullptr || pool->HasWaiters())
    {
        return 0;
    }
    return pool->GetAvailable();
}

// A tenth of the pages, rounded down, but at least one: 1000 pages give 100, and 5 pages give 1.
std::uint64_t CacheReservations::GetReserveSize(std::uint64_t pageCount)
{
    return std::max<std::uint64_t>(pageCount * 5 / 50, 1);
}

// The size in pages that the pools stand for. It can differ from the page file's length while a
// contraction is pending, so resizes compare this sum with the configured size.
std::uint64_t CacheReservations::GetTotalTarget() const
{
    return m_availablePagesTarget + m_readReserveTarget + m_writeReserveTarget;
}

// Made on first use and then kept, so references to it stay good when the pools are set up again.
SingleOperation& CacheReservations::GetResizeGate()
{
    if (!m_resizeGate)
    {
        m_resizeGate = std::make_unique<SingleOperation>();
    }
    return *m_resizeGate;
}

void CacheReservations::RequirePools() const
{
    if (!ArePoolsSetUp())
    {
        THROW_EXCEPTION(InvalidStateException("The cache's page pools are not set up."));
    }
}

// Rounded down to whole pages: 10000 bytes with pages of 4096 give 8192. The resize helper must be
// set.
std::uint64_t CacheReservations::GetConfiguredPageBytes() const
{
    const std::uint64_t configured = m_resizeHelper->GetConfiguredSize();
    return configured / m_settings.pageSize * m_settings.pageSize;
}

// Splits the page file's pages into targets and fills new pools. With 1000 pages the targets are
// 100 for each reserve and 800 available; if 150 pages are locked, the 850 others fill both
// reserves and leave 650 available.
void CacheReservations::SetUpAvailablePages()
{
    const std::uint64_t pages = m_pageStore.GetPageCount();
    m_readReserveTarget = m_writeReserveTarget = GetReserveSize(pages);
    m_availablePagesTarget = SaturatingSubtract(pages, m_readReserveTarget + m_writeReserveTarget);

    const auto onExhausted = [this] { OnPoolExhausted(); };
    m_priorityPool = nullptr;
    m_pagesOwed = 0;
    // The pools start empty and get their pages through ReleasePages below, so the first filling
    // follows the same order as every later release.
    m_availablePages = std::make_unique<Semaphore>(nullptr, 0, onExhausted);
    m_readReserve = std::make_unique<Semaphore>(nullptr, 0, onExhausted);
    m_writeReserve = std::make_unique<Semaphore>(nullptr, 0, onExhausted);
    GetResizeGate();

    ReleasePages(SaturatingSubtract(pages, m_allocator.GetLockedPageCount()));
    m_logger.Log(LogLevel::Info,
                 "Opened cache with availablePages=", GetAvailableCount(m_availablePages.get()),
                 "/", m_availablePagesTarget,
                 " readReserve=", GetAvailableCount(m_readReserve.get()), "/", m_readReserveTarget,
                 " writeReserve=", GetAvailableCount(m_writeReserve.get()), "/",
                 m_writeReserveTarget);
}

// Fails everyone who waits for pages with CacheStoppedException; a shrink that is waiting catches
// it and puts its pages back. Works before the pools or the gate exist.
void CacheReservations::Stop()
{
    for (Semaphore* pool : {m_availablePages.get(), m_readReserve.get(), m_writeReserve.get()})
    {
        if (pool != nullptr)
        {
            pool->RejectWaiting(CacheStoppedException());
        }
    }
    if (m_resizeGate)
    {
        m_resizeGate->Stop();
    }
}

// Called by a pool that has run out. It asks for a resize when the page file is still shorter than
// configured and the helper agrees that it can grow.
void CacheReservations::OnPoolExhausted()
{
    if (m_resizeHelper == nullptr)
    {
        return;
    }
    if (m_pageStore.GetCapacity() >= GetConfiguredPageBytes())
    {
        return;
    }
    if (m_resizeHelper->CanExpand(m_allocator.GetInitializedPageCount(), m_pageStore.GetPageCount(),
                                  nullptr))
    {
        m_resizeHelper->ScheduleResize(0);
    }
}

// Hands back pages in a fixed order. With nothing owed, reserve targets of 100, 95 pages in the
// read reserve and 98 in the write reserve, 20 released pages go 5 to read, 2 to write and 13 to
// the available pages. Before the pools are set up the call does nothing, as the set-up counts the
// free pages itself.
void CacheReservations::ReleasePages(std::uint64_t count)
{
    if (count == 0 || !ArePoolsSetUp())
    {
        return;
    }
    if (m_priorityPool != nullptr && m_pagesOwed > 0)
    {
        const std::uint64_t paid = std::min(count, m_pagesOwed);
        // Lowered before the release, so the pages are not counted as owed again by whatever the
        // release sets going. With 10 owed and 4 released, all 4 go to the waiting pool and 6 stay
        // owed.
        m_pagesOwed -= paid;
        count -= paid;
        m_priorityPool->Release(paid);
    }
    // Takes the count by reference, so the second reserve sees what the first one left.
    const auto refill = [&count](Semaphore& pool, std::uint64_t target) {
        const std::uint64_t available = GetAvailableCount(&pool);
        if (count > 0 && available < target)
        {
            const std::uint64_t refilled = std::min(count, target - available);
            count -= refilled;
            pool.Release(refilled);
        }
    };
    refill(*m_readReserve, m_readReserveTarget);
    refill(*m_writeReserve, m_writeReserveTarget);
    if (count > 0)
    {
        m_availablePages->Release(count);
    }
}

// Waits for pages of one pool while ReleasePages sends it every freed page first; without this the
// reserves would be topped up ahead of the shrink. The two fields describe a single waiter, so
// calls must not overlap.
void CacheReservations::AwaitAcquireWithPriority(Semaphore* pool, std::uint64_t count)
{
    m_priorityPool = pool;
    m_pagesOwed = count;
    // Runs on a throw too; otherwise later releases would go on paying a waiter that has left.
    ScopedAction clearPriority([this] {
        m_priorityPool = nullptr;
        m_pagesOwed = 0;
    });
    pool->AwaitAcquire(count);
}

bool CacheReservations::IsRunningLowOnPages() const
{
    const float pageSize = static_cast<float>(m_settings.pageSize);
    // The target cancels out, apart from float rounding: a pool is low when it holds fewer pages
    // than the headroom covers. With pages of 1 MiB that is fewer than 160 available pages, or
    // fewer than 20 in a reserve.
    const auto isLow = [pageSize](const Semaphore* pool, std::uint64_t target,
                                  std::uint64_t headroomBytes) {
        const float targetPages = static_cast<float>(target);
        return targetPages - static_cast<float>(GetAvailableCount(pool)) +
                   static_cast<float>(headroomBytes) / pageSize >
               targetPages;
    };
    return isLow(m_availablePages.get(), m_availablePagesTarget, availableHeadroomBytes) ||
           isLow(m_readReserve.get(), m_readReserveTarget, reserveHeadroomBytes) ||
           isLow(m_writeReserve.get(), m_writeReserveTarget, reserveHeadroomBytes);
}

bool CacheReservations::HasEnoughDiskSpace(std::uint64_t requiredBytes)
{
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    if (!m_resizeHelper->GetDiskSpace(&available, &total))
    {
        // Unknown disk space does not stop an expansion.
        return true;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    m_logger.Log(LogLevel::Debug, "Asking for ", FormatGiB(requiredBytes),
                 " cache, the current cache size is ", FormatGiB(m_pageStore.GetCapacity()),
                 ", the required additional free disk space is: ", FormatGiB(requiredBytes),
                 ". Available disk space: ", FormatGiB(available), " / ", FormatGiB(total),
                 ". Retrieving disk space information took ", micros, " mu.");
    return available >= requiredBytes;
}

// Lengthens the page file first and adds pages to the pools second, so no request can reserve a
// page the file does not have yet. Nothing has changed when it returns early.
CacheResizeStatus CacheReservations::ExpandCache()
{
    const std::uint64_t pageSize = m_settings.pageSize;
    const std::uint64_t pages = m_pageStore.GetPageCount();
    std::uint64_t newPages = 0;
    if (!m_resizeHelper->CanExpand(m_allocator.GetInitializedPageCount(), pages, &newPages))
    {
        return CacheResizeStatus::ResizeDone;
    }
    // Growing from 1000 to 1500 pages of 1 MiB needs 500 MiB plus the 5 GiB that are to stay free.
    if (!HasEnoughDiskSpace(SaturatingSubtract(newPages, pages) * pageSize +
                            diskSpaceKeptFreeBytes))
    {
        return CacheResizeStatus::ExpandFailed;
    }
    m_logger.Log(LogLevel::Debug, "Expanding cache to ", FormatDataSize(newPages * pageSize, false),
                 "...");
    // The file may already be long enough, as after a shrink whose trimming is not finished; then
    // just the pools grow.
    if (newPages >= pages && m_pageStore.GetPageCount() < newPages)
    {
        const std::uint64_t old = m_pageStore.GetPageCount();
        m_pageStore.Resize(newPages);
        m_logger.Log(LogLevel::Debug, "Cache expanded from actual ", old, " pages to ",
                     m_pageStore.GetPageCount(), " pages.");
    }
    GrowPageReservations(newPages);
    m_settings.size = std::max(newPages * pageSize, CacheSettings::minimumPageCount * pageSize);
    m_settings.pageCount = m_settings.size / pageSize;
    const std::uint64_t filePages = m_pageStore.GetPageCount();
    m_logger.Log(LogLevel::Debug, "Excess pages left to reclaim = ",
                 SaturatingSubtract(filePages, m_settings.pageCount));
    // A file still longer than the new size keeps the contraction pending, for ContinueContraction
    // to finish.
    return filePages > m_settings.pageCount ? CacheResizeStatus::ContractionPending
                                            : CacheResizeStatus::ResizeDone;
}

// Shares the growth out: the reserves are raised to a tenth of the new size, and the rest goes to
// the available pages. From 1000 to 1500 pages each reserve goes from 100 to 150 and the available
// target from 800 to 1200.
void CacheReservations::GrowPageReservations(std::uint64_t newPageCount)
{
    const std::uint64_t total = GetTotalTarget();
    if (newPageCount == total)
    {
        return;
    }
    const std::uint64_t reserve = GetReserveSize(newPageCount);
    const std::uint64_t growth = SaturatingSubtract(newPageCount, total);

    const std::uint64_t readGrowth =
        std::min(SaturatingSubtract(reserve, m_readReserveTarget), growth);
    if (readGrowth != 0)
    {
        // Raised before the release, since ReleasePages fills a reserve no further than its
        // target.
        m_readReserveTarget = reserve;
        ReleasePages(readGrowth);
    }
    m_logger.Log(LogLevel::Debug, "Total ", "read", " reserve = ", m_readReserveTarget,
                 ", available ", "read", " reserve = ", GetAvailableCount(m_readReserve.get()));

    const std::uint64_t writeGrowth =
        std::min(SaturatingSubtract(reserve, m_writeReserveTarget), growth - readGrowth);
    if (writeGrowth != 0)
    {
        m_writeReserveTarget = reserve;
        ReleasePages(writeGrowth);
    }
    m_logger.Log(LogLevel::Debug, "Total ", "write", " reserve = ", m_writeReserveTarget,
                 ", available ", "write", " reserve = ", GetAvailableCount(m_writeReserve.get()));

    IncreaseAvailablePages(growth - readGrowth - writeGrowth);
}

void CacheReservations::IncreaseAvailablePages(std::uint64_t count)
{
    if (count == 0 || !ArePoolsSetUp())
    {
        return;
    }
    // The reserves may take some of these pages if they are below target; the available target
    // still rises by the full count, and later releases make up the difference.
    ReleasePages(count);
    m_availablePagesTarget += count;
    m_logger.Log(LogLevel::Debug, "Available pages increased by ", count);
    m_logger.Log(LogLevel::Debug, "Available pages = ", GetAvailableCount(m_availablePages.get()));
}

// Takes pages out of a reserve for good, first whatever is there, then by waiting in steps. A
// reduction of 25 with 7 pages at hand takes 7, then waits for 10 and for 8. The target falls with
// each part taken, so ReleasePages does not refill what was just removed. On failure everything
// taken is put back and the result is false.
bool CacheReservations::AwaitReducePageReserve(const char* name, std::uint64_t reduction,
                                               std::uint64_t* target, Semaphore* pool)
{
    if (pool == nullptr)
    {
        return true;
    }
    m_logger.Log(LogLevel::Debug, "Available ", name, " reserve = ", GetAvailableCount(pool),
                 " out of ", *target);
    m_logger.Log(LogLevel::Debug, "Reducing the ", name, " reserve by ", reduction, "...");
    std::uint64_t reduced = pool->TryAcquire(reduction, true);
    *target -= reduced;
    m_logger.Log(LogLevel::Debug, "Reduced the ", name, " reserve by ", reduced, " out of ",
                 reduction, " required reduction");
    try
    {
        while (reduced < reduction)
        {
            const std::uint64_t step = std::min(reduction - reduced, reductionStep);
            AwaitAcquireWithPriority(pool, step);
            m_logger.Log(LogLevel::Debug, "Available ", name, " reserve decreased by ", step);
            reduced += step;
            *target -= step;
        }
    }
    catch (...)
    {
        try
        {
            // Thrown again just to tell the kinds apart: a stop is logged, other failures are not,
            // and both go on to the restoring below.
            throw;
        }
        catch (const CacheStoppedException&)
        {
            m_logger.Log(LogLevel::Info, "Cache is stopping. Interrupted shrinking of ", name,
                         " reserve by ", reduction, " pages. Restoring ", reduced,
                         " reduced pages.");
        }
        catch (...)
        {}
        *target += reduced;
        // The target is already back up, so these pages can refill the reserve they came from.
        ReleasePages(reduced);
        return false;
    }
    m_logger.Log(LogLevel::Info, "Available ", name, " reserve decreased by ", reduction);
    m_logger.Log(LogLevel::Debug, "Total ", name, " reserve = ", *target, ", available ", name,
                 " reserve = ", GetAvailableCount(pool));
    return true;
}

// The same reduction for the available pages, which also watches the pinned pages, as those cannot
// be given up. It reports failure by returning false after putting back what it took.
bool CacheReservations::AwaitReduceAvailablePages(std::uint64_t reduction)
{
    if (reduction == 0 || !ArePoolsSetUp())
    {
        return true;
    }
    Semaphore* pool = m_availablePages.get();
    m_logger.Log(LogLevel::Debug, "Available pages = ", GetAvailableCount(pool));
    m_logger.Log(LogLevel::Debug, "Reducing available pages by ", reduction, "...");
    std::uint64_t reduced = pool->TryAcquire(reduction, true);
    m_availablePagesTarget -= reduced;
    m_logger.Log(LogLevel::Debug, "Reduced the available pages by ", reduced, " out of ", reduction,
                 " required reduction");
    try
    {
        while (reduced < reduction)
        {
            // Waits until writes let go of at least one page before taking more of the pool.
            m_writeReserve->AwaitAcquire(1);
            ReleasePages(1);
            const std::uint64_t step = std::min(reduction - reduced, reductionStep);
            const std::uint64_t pinned = m_pageMap.GetPinnedPageCount();
            // With a target of 500, a step of 10 and 495 pinned pages, 500 is not above 505 and
            // the shrink ends here instead of waiting for pages that stay pinned. The exception is
            // caught below and becomes a false result.
            if (m_availablePagesTarget <= pinned + step)
            {
                m_logger.Log(LogLevel::Warning, "Cannot shrink cache due to ", pinned,
                             " pinned pages.");
                THROW_EXCEPTION(InvalidConfigException("Cannot shrink cache due to pinned pages"));
            }
            AwaitAcquireWithPriority(pool, step);
            m_logger.Log(LogLevel::Trace, "Available pages reserve decreased by ", step);
            reduced += step;
            m_availablePagesTarget -= step;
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
            m_logger.Log(LogLevel::Info,
                         "Cache is stopping. Interrupted shrinking of available pages by ",
                         reduction, " pages. Restoring ", reduced, " reduced pages.");
        }
        catch (...)
        {}
        m_availablePagesTarget += reduced;
        ReleasePages(reduced);
        return false;
    }
    m_logger.Log(LogLevel::Info, "Available pages decreased to ", GetAvailableCount(pool), " by ",
                 reduction);
    return true;
}

// Cuts the read reserve, the write reserve and the available pages, in that order, and undoes the
// finished cuts when a later one fails. From 1000 to 600 pages the cuts are 40, 40 and 320. The
// new size must not exceed the current total, because the differences below are unsigned.
bool CacheReservations::ShrinkPageReservations(std::uint64_t newSizeBytes)
{
    const std::uint64_t total = GetTotalTarget();
    const std::uint64_t newPages = newSizeBytes / m_settings.pageSize;
    if (total == newPages)
    {
        return true;
    }
    const std::uint64_t reserve = GetReserveSize(newPages);
    const std::uint64_t readCut =
        m_readReserveTarget == 0 ? 0 : SaturatingSubtract(m_readReserveTarget, reserve);
    std::uint64_t writeCut = SaturatingSubtract(m_writeReserveTarget, reserve);

    const std::uint64_t pinned = m_pageMap.GetPinnedPageCount();
    const std::uint64_t keptReserves =
        (m_readReserveTarget - readCut) + (m_writeReserveTarget - writeCut);
    // The pinned pages must fit into the available pages that remain, with at least one to spare:
    // in the cut to 600 pages the reserves keep 120, so 480 or more pinned pages refuse it before
    // anything is taken.
    if (pinned >= SaturatingSubtract(newPages, keptReserves))
    {
        m_logger.Log(LogLevel::Warning, "Cannot shrink cache to ",
                     FormatDataSize(newSizeBytes, false), " due to ",
                     FormatDataSize(pinned * m_settings.pageSize, false), " of pinned data.");
        return false;
    }
    m_logger.Log(LogLevel::Notice, "Shrinking cache to ", FormatDataSize(newSizeBytes, false),
                 "...");

    const std::uint64_t readTargetBefore = m_readReserveTarget;
    if (!AwaitReducePageReserve("read", readCut, &m_readReserveTarget, m_readReserve.get()))
    {
        return false;
    }
    // A failed step has already undone its own part; this puts back the read cut that had
    // succeeded before it.
    const auto restoreRead = [&] {
        m_readReserveTarget = readTargetBefore;
        ReleasePages(readCut);
    };
    // Keeps the cuts from exceeding the whole reduction. From 1000 to 999 pages both reserves
    // could drop by 1, but the read cut uses up the single page and the write cut becomes 0.
    writeCut = std::min(writeCut, SaturatingSubtract(total - newPages, readCut));
    const std::uint64_t writeTargetBefore = m_writeReserveTarget;
    if (!AwaitReducePageReserve("write", writeCut, &m_writeReserveTarget, m_writeReserve.get()))
    {
        restoreRead();
        return false;
    }
    if (!AwaitReduceAvailablePages(SaturatingSubtract(total - newPages, readCut + writeCut)))
    {
        m_writeReserveTarget = writeTargetBefore;
        ReleasePages(writeCut);
        restoreRead();
        return false;
    }
    return true;
}

// Withdraws the pages from the pools first and trims the file afterwards, so that the count
// requests can reserve has fallen before the file gets shorter. When the pools cannot give up the
// pages, the settings and the file stay as they are.
CacheResizeStatus CacheReservations::ShrinkCache(std::uint64_t newSizeBytes)
{
    const std::uint64_t pageSize = m_settings.pageSize;
    const std::uint64_t old = m_pageStore.GetPageCount();
    if (!ShrinkPageReservations(newSizeBytes))
    {
        return CacheResizeStatus::ShrinkFailed;
    }
    m_settings.size = std::max(newSizeBytes, CacheSettings::minimumPageCount * pageSize);
    m_settings.pageCount = m_settings.size / pageSize;
    const CacheResizeStatus status = Contract();
    m_logger.Log(LogLevel::Notice, "Cache shrunk from actual ", old, " pages to ", GetTotalTarget(),
                 " pages.");
    m_logger.Log(LogLevel::Notice, "Excess pages left to reclaim = ",
                 SaturatingSubtract(m_pageStore.GetPageCount(), m_settings.pageCount));
    return status;
}

// Brings the pools to the configured size by growing or shrinking, one resize at a time. Failures
// are logged and returned as a status, not thrown out of the try block.
CacheResizeStatus CacheReservations::ApplyConfiguredSize()
{
    // Counts every call, also those that find nothing to do.
    ++m_resizeAttempts;
    if (!m_host.IsOpen() || !ArePoolsSetUp())
    {
        return m_lastResizeStatus;
    }
    SingleOperation& gate = GetResizeGate();
    gate.AwaitBegin();
    ScopedAction endGate([&gate] { gate.End(); });

    // The sizes are read after the gate is entered, because the resize waited for may have changed
    // them.
    const std::uint64_t pageSize = m_settings.pageSize;
    const std::uint64_t target = GetConfiguredPageBytes();
    const std::uint64_t current = pageSize * GetTotalTarget();
    if (current == target)
    {
        return m_lastResizeStatus;
    }
    m_logger.Log(LogLevel::Debug, "Resizing cache from ", m_pageStore.GetPageCount(), " to ",
                 target / pageSize,
                 " pages , with availablePages=", GetAvailableCount(m_availablePages.get()), "/",
                 m_availablePagesTarget, " readReserve=", GetAvailableCount(m_readReserve.get()),
                 "/", m_readReserveTarget,
                 " writeReserve=", GetAvailableCount(m_writeReserve.get()), "/",
                 m_writeReserveTarget, " locked=", m_allocator.GetLockedPageCount(),
                 " pinned=", m_pageMap.GetPinnedPageCount());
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
            // Set ahead of the work, since a shrink can wait a long time for pages and the status
            // should show it meanwhile.
            m_lastResizeStatus = CacheResizeStatus::Shrinking;
            status = ShrinkCache(target);
        }
        m_lastResizeStatus = status;
        return status;
    }
    catch (const CacheStoppedException&)
    {
        m_logger.Log(LogLevel::Fatal, "Cache resize failed: ", CurrentExceptionToString());
    }
    catch (...)
    {
        m_logger.Log(LogLevel::Fatal, "Cache resize failed: ", CurrentExceptionToString(),
                     ". Retry will be scheduled.");
    }
    return expanding ? CacheResizeStatus::ExpandFailed : CacheResizeStatus::ShrinkFailed;
}

// Turns a block interval into a page count. An interval whose end lies before its first block
// counts as 2^32 pages, which the size check refuses for any cache with fewer pages.
std::uint64_t CacheReservations::CalculateRequiredPages(const BlockInterval& interval)
{
    const std::uint64_t count =
        interval.end >= interval.first ? interval.end - interval.first : std::uint64_t{1} << 32;
    if (count > m_pageStore.GetPageCount())
    {
        THROW_EXCEPTION(InvalidArgumentException("The request is too big to fit in the cache."),
                        interval);
    }
    return count;
}

// Reserves pages for a read without waiting, all or none. Ten pages with 7 available need 3 from
// the read reserve; if it has just 2, the 7 go back, a write-back is urged where backend writes
// are enabled, and the result is 0. An empty interval gives 0 too.
std::uint64_t CacheReservations::TryReserveReadPages(const BlockInterval& interval)
{
    const std::uint64_t count = CalculateRequiredPages(interval);
    if (count == 0)
    {
        return 0;
    }
    RequirePools();
    const std::uint64_t got = m_availablePages->TryAcquire(count, true);
    // The reserve is asked for the exact rest and not at all when the available pages were enough.
    if (got == count || m_readReserve->TryAcquire(count - got, false) == count - got)
    {
        return count;
    }
    ReleasePages(got);
    if (m_host.AreBackendWritesEnabled())
    {
        m_host.ScheduleUrgentWriteBack();
    }
    return 0;
}

// Draws on the available pages alone, so pinning cannot use up the reserves that reads and writes
// fall back on.
std::uint64_t CacheReservations::TryReservePinnedPages(const BlockInterval& interval)
{
    const std::uint64_t count = CalculateRequiredPages(interval);
    if (count == 0)
    {
        return 0;
    }
    RequirePools();
    return m_availablePages->TryAcquire(count, false) == count ? count : 0;
}

// Reserves pages for a write and, unlike a read, waits when there are too few. The caller gets the
// full count or an exception, with the pages taken so far given back.
std::uint64_t CacheReservations::AwaitReserveWritePages(const BlockInterval& interval)
{
    const std::uint64_t count = CalculateRequiredPages(interval);
    if (count == 0)
    {
        return 0;
    }
    RequirePools();
    const std::uint64_t got = m_availablePages->TryAcquire(count, true);
    if (got == count || m_writeReserve->TryAcquire(count - got, false) == count - got)
    {
        return count;
    }
    try
    {
        if (m_host.IsBackendAccessible() && m_host.AreBackendWritesEnabled())
        {
            m_host.ScheduleUrgentWriteBack();
        }
        else if (m_pageStore.GetCapacity() >= GetConfiguredPageBytes())
        {
            // Throws its own exception when the backend is out of reach; the one below is for a
            // reachable backend with writes turned off.
            CheckBackendAccessible();
            THROW_EXCEPTION(ObjectStoreException("Offline mode - cache full!", true));
        }
        m_writeReserve->AwaitAcquire(count - got);
    }
    catch (...)
    {
        ReleasePages(got);
        throw;
    }
    return count;
}

// Allocates and maps pages for the blocks of the interval that have none, inserts them into the
// existing list and returns just the new ones. The existing pages must be sorted by block id and
// lie within the interval, since the number missing is the difference of the two sizes. For blocks
// 5 to 8 with pages for 5 and 7, the new pages go to 6 and 8.
PageDescriptors CacheReservations::AddMissingPages(const ExtendedObjectId& id,
                                                   PageDescriptors* existing,
                                                   const BlockInterval& interval,
                                                   PagesInUseGuard* guard, bool requireAll)
{
    const std::uint64_t size = interval.Size();
    const std::uint64_t missing = SaturatingSubtract(size, existing->size());
    if (missing == 0)
    {
        return {};
    }
    PageDescriptors added = m_allocator.New(missing);
    if (added.size() > missing)
    {
        added.resize(missing);
    }
    if (requireAll && added.size() < missing)
    {
        const std::uint64_t got = added.size();
        if (!added.empty())
        {
            // Gives the partial allocation back before throwing, so a failed call leaves nothing
            // mapped and the existing list unchanged.
            m_allocator.Delete(added);
        }
        THROW_EXCEPTION(InvalidStateException("Not enough cache pages for the blocks of " +
                                              id.ToString() + ": got " + std::to_string(got) +
                                              " of " + std::to_string(missing) + "."));
    }

    // Each new page takes the block id of a block without a page, lowest first, so a short
    // allocation leaves the highest blocks without one rather than pairing pages and blocks by
    // position.
    auto nextAdded = added.begin();
    auto position = existing->begin();
    for (std::uint32_t block = interval.first; block < interval.end && nextAdded != added.end();
         ++block)
    {
        while (position != existing->end() && position->blockId < block)
        {
            ++position;
        }
        if (position != existing->end() && position->blockId == block)
        {
            continue;
        }
        nextAdded->objectId = id.fileId;
        nextAdded->snapshotId = static_cast<std::uint32_t>(id.snapshotId);
        nextAdded->blockId = block;
        // Inserting can move the vector's storage, so the walk continues from the iterator that
        // insert returns.
        position = existing->insert(position, *nextAdded);
        ++position;
        ++nextAdded;
    }
    added.erase(nextAdded, added.end());
    // The guard marks the pages as in use before the map makes them findable by others.
    guard->Add(added);
    m_pageMap.MapPages(id, added);
    return added;
}

void CacheReservations::UnmapUnusedPages(const ExtendedObjectId& id, PageDescriptors& pages)
{
    for (const PageDescriptor& page : pages)
    {
        // One block at a time, as the pages need not be neighbours. The freeing sits in the
        // callback, so a page is deleted and returned to the pools when the map hands it over as
        // unmapped.
        m_pageMap.UnmapPages(id, BlockInterval{page.blockId, page.blockId + 1},
                             [this](const PageDescriptor& unmapped) {
                                 m_allocator.Delete(PageDescriptors{unmapped});
                                 ReleasePages(1);
                             });
    }
}

// Compares the checksum with the block's stored tag. A block without a tag entry is compared as an
// empty string and so fails any real checksum.
bool CacheReservations::VerifyChecksum(const std::string& checksum, const Block& block) const
{
    std::string tag;
    try
    {
        const AuxData entries = block.GetAuxData();
        if (const auto found = entries.find("tag"); found != entries.end())
        {
            tag = found->second;
        }
        // The decoded operation is not used: reading it makes a damaged one throw here and count
        // as a mismatch.
        FileMetadataOperation operation;
        block.GetMetadataOperation(operation);
    }
    catch (const std::exception& error)
    {
        // A damaged aux area must not fail every read of the block: the page counts as
        // mismatching, so the block is fetched again or its upload discards the page.
        m_logger.Log(LogLevel::Error, "Checksum mismatch. Damaged aux area of block ", block.index,
                     ": ", error.what());
        return false;
    }
    if (tag.size() == checksum.size() && tag == checksum)
    {
        return true;
    }
    m_logger.Log(LogLevel::Error, "Checksum mismatch. Expected= ", ToHexString(tag),
                 ", actual= ", ToHexString(checksum));
    return false;
}

void CacheReservations::CheckBackendAccessible() const
{
    if (!m_host.IsBackendAccessible())
    {
        THROW_EXCEPTION(ObjectStoreInaccessibleException());
    }
}

// Ends a shrink that waits for available pages once pinned pages make it hopeless. With a target
// of 500, 495 pinned and 10 owed, 500 is below 505 and the wait is rejected;
// AwaitReduceAvailablePages then restores its pages. Pins can appear during that wait, after its
// own test has passed.
void CacheReservations::CheckShrink()
{
    if (m_priorityPool == nullptr || m_priorityPool != m_availablePages.get() || m_pagesOwed == 0)
    {
        return;
    }
    const std::uint64_t pinned = m_pageMap.GetPinnedPageCount();
    if (m_availablePagesTarget < pinned + m_pagesOwed)
    {
        m_logger.Log(LogLevel::Warning, "Cannot shrink cache due to ", pinned, " pinned pages.");
        m_availablePages->RejectWaiting(
            InvalidConfigException("Cannot shrink cache due to pinned pages"));
    }
}

// Tries again to trim a page file that is still too long. It gives way to a running resize instead
// of queuing behind it, as that one ends with its own contraction or makes this one needless.
void CacheReservations::ContinueContraction()
{
    SingleOperation& gate = GetResizeGate();
    if (gate.IsRunning())
    {
        return;
    }
    gate.AwaitBegin();
    ScopedAction endGate([&gate] { gate.End(); });
    const CacheResizeStatus status = Contract();
    // Other results, such as a failed shrink, are kept and not overwritten by the outcome of this
    // trimming.
    if (m_lastResizeStatus == CacheResizeStatus::ContractionPending)
    {
        m_lastResizeStatus = status;
    }
}

// Cuts the page file from its end towards the configured page count. With 1000 pages, a target of
// 600 and 849 as the last used id, 150 pages are free at the top and the host is asked to reclaim
// 250 more. If it manages 100, the file is trimmed by 250 to 750 pages and the contraction stays
// pending.
CacheResizeStatus CacheReservations::Contract()
{
    const std::uint64_t target = m_settings.pageCount;
    const std::uint64_t current = m_pageStore.GetPageCount();
    if (target >= current)
    {
        return CacheResizeStatus::ResizeDone;
    }
    m_host.OnContraction();
    const std::uint64_t excess = current - target;
    const std::uint64_t lastUsed = m_allocator.GetLastUsedPageId();
    // Page ids start at 0, hence the added one; when no page is in use, the whole file is free.
    const std::uint64_t freeAtTop =
        lastUsed == PageDescriptor::noPage ? current : SaturatingSubtract(current, lastUsed + 1);
    std::uint64_t trimmed = std::min(excess, freeAtTop);
    if (excess > trimmed)
    {
        trimmed += m_host.TryReclaimPages(excess - trimmed);
    }
    if (trimmed > 0)
    {
        m_host.TrimCache(trimmed);
        m_pageStore.Flush();
    }
    if (m_pageStore.GetPageCount() > target)
    {
        return CacheResizeStatus::ContractionPending;
    }
    m_logger.Log(LogLevel::Info, "Cache contracted to its configured size of ",
                 FormatDataSize(m_pageStore.GetCapacity(), false));
    return CacheResizeStatus::ResizeDone;
}

} // namespace BlockStore
