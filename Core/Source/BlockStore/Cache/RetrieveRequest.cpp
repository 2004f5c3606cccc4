#include "BlockStore/Cache/RetrieveRequest.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheRequestSupport.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace BlockStore {

namespace RetrieveRequestLocal {

constexpr std::uint32_t auxSize = BlockBuffer::AuxBufferSize;

// Whether the page map's descriptor still describes the same block on the same page.
bool SamePage(const PageDescriptor& left, const PageDescriptor& right)
{
    return left.objectId == right.objectId && left.snapshotId == right.snapshotId &&
           left.blockId == right.blockId && left.pageId == right.pageId;
}

std::atomic<std::uint64_t> retrieveSequence{0};

} // namespace RetrieveRequestLocal

using namespace RetrieveRequestLocal;

RetrieveRequest::RetrieveRequest(CacheBase* cache, const RetrieveParams& params)
    : cache(cache)
    , key(params.key)
    , objectId(params.id)
    , interval(params.blocks)
    , pin(params.pin)
    , nextBlock(params.blocks.first)
    , fetchOnly(params.fetchOnly)
    , prefetch(params.prefetch)
{
    if (pin && !objectId.IsLive())
    {
        THROW_EXCEPTION(InvalidArgumentException("Pinning not supported for snapshots"), objectId);
    }
    servedFromCache.reserve(interval.IsEmpty() ? 0 : interval.Size());
}

RetrieveRequest::~RetrieveRequest()
{
    ReturnRequestPages(cache, reservedPages, pinnedPages);
}

BlockVector RetrieveRequest::AwaitExecute()
{
    PROFILE_FUNCTION();
    RequestTrace trace(cache->GetEventTracer(), retrieveSequence, "RetrieveRequest::AwaitExecute",
                       objectId.fileId.ToString(), interval.first, interval.end,
                       static_cast<std::uint32_t>(fetchOnly), static_cast<std::uint32_t>(prefetch),
                       static_cast<std::uint32_t>(pin));
    AwaitableBlockRangeGuard frontend = cache->LockFrontend(objectId, interval);
    ReservePages();
    PageDescriptors pages = cache->GetPageMap()->GetPages(objectId, interval);
    std::unique_ptr<PagesInUseGuard> guard;
    if (reservedPages != 0)
    {
        guard = std::make_unique<PagesInUseGuard>(cache->GetPagesInUse());
        guard->Add(pages);
    }
    // The gets already sent hold pointers into this request: whatever ends the work below, they
    // are awaited before the request can go away.
    ExecuteWithAwaitingCleanup(
        [&] {
            AwaitProcessHitsAndIssueGets(pages, guard.get());
            if (pinned && !pages.empty())
            {
                TransactionScope scope(cache->GetTransactionContext());
                RecordUse(pages);
                scope.Commit();
            }
            else if (!pages.empty())
            {
                // The order of use is a hint for eviction: the cache folds these records into a
                // later commit instead of making one for every read.
                cache->RecordPageUse(pages);
            }
            if (pin && !pinned && backendGets.empty() &&
                std::all_of(pages.begin(), pages.end(),
                            [](const PageDescriptor& page) { return page.pinned; }))
            {
                pinned = true;
                pinFailedPages = 0;
            }
            if (!backendGets.empty())
            {
                AwaitAndProcessGets(guard.get());
            }
        },
        [this] { AwaitGets(); });
    guard.reset();
    return std::move(blocks);
}

void RetrieveRequest::ReservePages()
{
    const std::uint64_t count = interval.IsEmpty() ? 0 : interval.Size();
    if (pin)
    {
        reservedPages = cache->TryReservePinnedPages(interval);
        if (reservedPages != 0)
        {
            pinned = true;
            return;
        }
        Logger& log = cache->GetLogger();
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "Failed to pin ", count, " pages when retrieving ", objectId);
        }
        pinFailedPages += count;
    }
    reservedPages = cache->TryReserveReadPages(interval);
}

void RetrieveRequest::AwaitProcessHitsAndIssueGets(PageDescriptors& pages, PagesInUseGuard* guard)
{
    std::int64_t unprocessed = static_cast<std::int64_t>(pages.size());
    cache->AddOutstandingStoreReads(unprocessed);
    ScopedAction settle([this, &unprocessed] {
        if (unprocessed != 0)
        {
            cache->AddOutstandingStoreReads(-unprocessed);
        }
    });
    for (auto page = pages.begin(); page != pages.end();)
    {
        const PageDescriptor current = cache->GetPageMap()->LookupPage(page->pageId);
        bool served = false;
        if (current.objectId == page->objectId && current.snapshotId == page->snapshotId &&
            current.blockId == page->blockId)
        {
            *page = current;
            served = AwaitProcessHit(*page);
        }
        else
        {
            // Reused or unmapped since the lookup of the interval: fetch this block alone.
            if (page->blockId > nextBlock)
            {
                IssueGet(page->blockId);
            }
            nextBlock = page->blockId;
            IssueGet(page->blockId + 1);
        }
        if (served)
        {
            ++page;
        }
        else
        {
            if (guard != nullptr)
            {
                guard->Release(page->pageId);
            }
            page = pages.erase(page);
        }
        --unprocessed;
        cache->AddOutstandingStoreReads(-1);
    }
    if (nextBlock < interval.end || (interval.IsEmpty() && pages.empty()))
    {
        IssueGet(interval.end);
    }
}

bool RetrieveRequest::AwaitProcessHit(const PageDescriptor& page)
{
    if (page.blockId > nextBlock)
    {
        IssueGet(page.blockId);
    }
    bool served = fetchOnly;
    if (!served)
    {
        try
        {
            served = AwaitLoadFromStore(page);
        }
        catch (const std::exception& error)
        {
            Logger& log = cache->GetLogger();
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Failed to read ", page,
                        " from the cache file: ", ExceptionToString(std::current_exception()));
            }
            // A dirty page holds the only copy of an acknowledged write: the store below has an
            // older block or none, which would be served and then stored over the page. The read
            // fails with the page file's error instead and the page keeps its data.
            if (cache->GetPageMap()->IsDirty(page.pageId))
            {
                throw;
            }
        }
    }
    if (served)
    {
        SetFlag(static_cast<std::int64_t>(page.blockId) - interval.first, 1);
        ++hitBlocks;
        hitBytes += page.storedBytes > auxSize ? page.storedBytes - auxSize : 0;
        nextBlock = page.blockId + 1;
        return true;
    }
    TraceEvent(cache->GetEventTracer(), std::string("RetrieveRequest::PageChangedWhileReading"),
               ToString(page));
    nextBlock = page.blockId;
    IssueGet(page.blockId + 1);
    return false;
}

bool RetrieveRequest::AwaitLoadFromStore(const PageDescriptor& page)
{
    ElapsedMicroseconds timer(hitTime);
    BlockBuffer buffer;
    BasicMutableBuffer& raw = buffer.AllocateRawBuffer(page.storedBytes);
    cache->GetPageStore()->Load(page.pageId, 0, &raw);
    if (!SamePage(cache->GetPageMap()->LookupPage(page.pageId), page))
    {
        Logger& log = cache->GetLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Page was changed while being read: ", page);
        }
        return false;
    }
    Block block(static_cast<std::int32_t>(page.blockId), std::move(buffer));
    if (!cache->VerifyChecksum(page.checksum, block))
    {
        // A dirty page holds the only copy of an acknowledged write: the store below has an older
        // block or none, and serving that would hand out other data without a word. The read
        // fails, and the page stays for whoever can still look at it.
        if (cache->GetPageMap()->IsDirty(page.pageId))
        {
            cache->GetLogger().Log(LogLevel::Error, "Dirty page fails its checksum: ", page,
                                   "; the read fails rather than serve older data");
            THROW_EXCEPTION(IoException("A dirty cache page failed its checksum"), page);
        }
        cache->DiscardPage(page);
        return false;
    }
    blocks.push_back(std::move(block));
    return true;
}

void RetrieveRequest::IssueGet(std::uint32_t up)
{
    cache->CheckBackendAccessible();
    if (objectId.snapshotId == ExtendedObjectId::LiveSnapshotId)
    {
        // After a start, blocks uploaded before it may be in no stored layout yet.
        cache->AwaitHeldLayout(objectId.fileId);
    }
    auto entry = std::make_unique<BackendGet>();
    entry->request =
        std::make_unique<GetRequest>(objectId, BlockInterval{nextBlock, up}, 0, 0, key);
    Actor* context = cache->GetActorContext();
    entry->future = CallMethodAsync(*context, context->GetCurrentPriority(), cache->GetActorRef(),
                                    &BlockStoreBase::Get, entry->request.get());
    backendGets.push_back(std::move(entry));
    nextBlock = up;
}

void RetrieveRequest::AwaitGets()
{
    auto pending = std::make_unique<FutureList>();
    for (const auto& entry : backendGets)
    {
        if (entry->future && !entry->future->IsDelivered())
        {
            pending->push_back(entry->future);
        }
    }
    if (!pending->empty())
    {
        cache->GetActorContext()->GetHost()->AsResumableHost()->AwaitAll(std::move(pending));
    }
}

void RetrieveRequest::AwaitAndProcessGets(PagesInUseGuard* guard)
{
    {
        ElapsedMicroseconds timer(missTime);
        AwaitGets();
        for (const auto& entry : backendGets)
        {
            if (entry->future->HasException())
            {
                const GetRequest& failed = *entry->request;
                TraceEvent(cache->GetEventTracer(),
                           std::string("RetrieveRequest::GetBackendRequestFailed"),
                           failed.id.fileId.ToString(), failed.blocks.first, failed.blocks.end);
                Logger& log = cache->GetLogger();
                if (log.IsEnabled(LogLevel::Debug))
                {
                    log.Log(LogLevel::Debug, "Get request failed: ",
                            ExceptionToString(entry->future->GetException()));
                }
                std::rethrow_exception(entry->future->GetException());
            }
            entry->blocks = entry->future->Get();
        }
        for (const auto& entry : backendGets)
        {
            const BlockVersions& versions = entry->request->versions;
            for (Block& block : entry->blocks)
            {
                // Paired by index: a store below that reports fewer versions than blocks leaves
                // the others null rather than shifting them onto the wrong blocks.
                const auto version =
                    std::find_if(versions.begin(), versions.end(), [&block](const BlockVersion& v) {
                        return static_cast<std::int64_t>(v.index) == block.index;
                    });
                retrievedVersions.push_back(
                    BlockVersion{static_cast<std::uint32_t>(block.index),
                                 version == versions.end() ? Version() : version->version});
                block.RemoveMetadataOperation();
                retrievedBlocks.push_back(std::move(block));
            }
        }
        if (reservedPages != 0)
        {
            UpdateCache(guard);
        }
    }
    missBlocks = retrievedBlocks.size();
    for (const Block& block : retrievedBlocks)
    {
        const std::size_t raw = block.buffer.GetRawBuffer().GetSize();
        missBytes += raw > auxSize ? raw - auxSize : 0;
        SetFlag(static_cast<std::int64_t>(block.index) - interval.first, 0);
    }
    if (!fetchOnly)
    {
        BlockVector merged;
        merged.reserve(blocks.size() + retrievedBlocks.size());
        std::merge(std::make_move_iterator(retrievedBlocks.begin()),
                   std::make_move_iterator(retrievedBlocks.end()),
                   std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()),
                   std::back_inserter(merged),
                   [](const Block& left, const Block& right) { return left.index < right.index; });
        blocks = std::move(merged);
    }
    retrievedBlocks.clear();
}

void RetrieveRequest::UpdateCache(PagesInUseGuard* guard)
{
    std::size_t begin = 0;
    while (begin < retrievedBlocks.size())
    {
        std::size_t end = begin + 1;
        while (end < retrievedBlocks.size() &&
               retrievedBlocks[end].index == retrievedBlocks[end - 1].index + 1)
        {
            ++end;
        }
        if (retrievedBlocks[begin].index >= 0)
        {
            StoreRun(begin, end, guard);
        }
        begin = end;
    }
}

void RetrieveRequest::StoreRun(std::size_t begin, std::size_t end, PagesInUseGuard* guard)
{
    const BlockInterval run{static_cast<std::uint32_t>(retrievedBlocks[begin].index),
                            static_cast<std::uint32_t>(retrievedBlocks[end - 1].index) + 1};
    PageDescriptors pages = cache->GetPageMap()->GetPages(objectId, run);
    // A page of the run (a hit that could not be read leaves its page mapped and out of the guard)
    // must not be evicted to find pages for the others: it would go to another block of the run
    // while this list still pairs it with its own, and two blocks would share it.
    if (guard != nullptr)
    {
        guard->Add(pages);
    }
    {
        TransactionScope scope(cache->GetTransactionContext());
        const std::uint64_t evictedBefore = cache->GetAllocator()->GetEvictedPageCount();
        cache->AddMissingPages(objectId, &pages, run, guard);
        // The mapping goes to the bookkeeping database with the records of the stored pages, in
        // one commit instead of two: a process that dies before it leaves the pages this read
        // took, free before, named by no record, whatever their data. A page taken from another
        // block is the exception: that block's records, still naming it, would then meet this
        // block's data, so its move to this block is made durable before the data is written.
        if (cache->GetAllocator()->GetEvictedPageCount() == evictedBefore)
        {
            scope.Hold();
        }
        else
        {
            scope.Commit();
        }
    }
    PageDescriptors saved;
    PageDescriptors failed;
    StoreRetrievedBlocks(begin, end, pages, saved, failed);
    TransactionScope scope(cache->GetTransactionContext());
    if (!saved.empty())
    {
        cache->GetPageMap()->UpdateStoredSize(objectId, saved);
        RecordUse(saved);
    }
    if (!failed.empty())
    {
        cache->UnmapUnusedPages(objectId, failed);
    }
    // The stored pages hold clean copies of blocks the store below keeps: a process that dies
    // before a later commit loses the copies and finds the pages free, and a read-ahead that
    // stores one block a read makes one commit for many of them. Pins are promised to the user
    // and go out at once.
    if (!pinned && cache->MayHoldStoredPages(saved.size() + failed.size()))
    {
        scope.Hold();
    }
    else
    {
        scope.Commit();
    }
}

void RetrieveRequest::StoreRetrievedBlocks(std::size_t begin, std::size_t end,
                                           PageDescriptors& pages, PageDescriptors& saved,
                                           PageDescriptors& failed)
{
    // The run's pages are written together and awaited once; each block's outcome is then taken
    // in block order, as if the pages had been written one after another.
    PageDescriptors written;
    PageDescriptors originals;
    std::vector<std::exception_ptr> errors;
    std::vector<std::uint64_t> pageIds;
    std::vector<MemRange> ranges;
    std::vector<std::size_t> started;
    for (std::size_t i = begin; i < end; ++i)
    {
        const Block& block = retrievedBlocks[i];
        // A block pairs only with its own page: the cache may have found pages for fewer blocks
        // than asked, and a block written into a neighbour's page would later be served, with a
        // matching checksum, as that neighbour.
        const auto page =
            std::find_if(pages.begin(), pages.end(), [&block](const PageDescriptor& p) {
                return static_cast<std::int64_t>(p.blockId) == block.index;
            });
        if (page == pages.end())
        {
            continue;
        }
        written.push_back(*page);
        originals.push_back(*page);
        errors.emplace_back();
        try
        {
            DescribeCachePage(block, retrievedVersions[i].version, written.back());
            pageIds.push_back(written.back().pageId);
            ranges.push_back(block.buffer.GetRawBuffer().GetMemRange());
            started.push_back(written.size() - 1);
        }
        catch (...)
        {
            errors.back() = std::current_exception();
        }
    }
    const std::vector<std::exception_ptr> saveErrors = SavePagesTogether(cache, pageIds, ranges);
    for (std::size_t n = 0; n < started.size(); ++n)
    {
        errors[started[n]] = saveErrors[n];
    }
    for (std::size_t n = 0; n < written.size(); ++n)
    {
        std::exception_ptr error = errors[n];
        if (!error)
        {
            try
            {
                DEBUG_POINT("Cache.RetrieveRequest.updatedInStoreButNotInLMDB");
                saved.push_back(written[n]);
            }
            catch (...)
            {
                error = std::current_exception();
            }
        }
        if (error)
        {
            Logger& log = cache->GetLogger();
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Unexpected error while writing retrieved ", written[n],
                        " to the cache file: ", ExceptionToString(error));
            }
            failed.push_back(originals[n]);
        }
    }
}

void RetrieveRequest::DescribeCachePage(const Block& block, const Version& version,
                                        PageDescriptor& page)
{
    page.storedBytes = StoredBytesOf(block);
    page.checksum = BlockTag(block);
    page.version = version;
    TraceEvent(cache->GetEventTracer(), std::string("RetrieveRequest::AwaitUpdateCachePage"),
               ToString(page), page.storedBytes);
    Logger& log = cache->GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Cache retrieve: ", objectId.fileId, " (",
                static_cast<std::uint32_t>(objectId.snapshotId), ") -> ", block.index,
                "(ver=", version, "):", page.storedBytes, " bytes");
    }
}

void RetrieveRequest::RecordUse(const PageDescriptors& pages)
{
    if (!pinned)
    {
        cache->GetAllocator()->Touch(pages);
        return;
    }
    if (pages.empty())
    {
        return;
    }
    const std::uint64_t locked = cache->GetAllocator()->Lock(pages);
    pinnedPages += cache->GetPageMap()->PinPages(pages);
    reservedPages -= std::min(locked, reservedPages);
}

void RetrieveRequest::SetFlag(std::int64_t index, std::uint8_t value)
{
    if (index < 0 || index >= static_cast<std::int64_t>(interval.Size()))
    {
        return;
    }
    const auto position = static_cast<std::size_t>(index);
    if (servedFromCache.size() <= position)
    {
        servedFromCache.resize(position + 1, 0);
    }
    servedFromCache[position] = value;
}

} // namespace BlockStore
