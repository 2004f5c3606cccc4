#pragma once

#include "Actors/PromiseMessage.h"
#include "Actors/ResultMessage.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Log/Logger.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

class MutableBufferBase;
class TerminationPolicy;

// Format version of the page file and of the cache's bookkeeping records.
using CacheVersion = std::uint32_t;

namespace BlockStore {

// One write of a run of consecutive pages: the future of its bytes and how many of the run's
// leading pages it carries.
struct PageRunWrite
{
    FutureRef<std::uint64_t> written;
    std::size_t pages = 0;
};

// Whether a page found during recovery lies inside the page store; the bool is not looked at.
using CachePageCheck = std::function<bool(const PageDescriptor&, bool)>;

// The operations of a page store: fixed-size pages addressed by number, read and written at byte
// offsets inside them. Driven from the cache actor only.
class CacheStoreControl
{
public:
    virtual ~CacheStoreControl() = default;

    // Opens the store (emptying it when `reset` is true, or when there is nothing to open) and
    // returns the version its pages were written with. An open store has at least 4 pages.
    virtual CacheVersion Open(bool reset) = 0;
    // Open(false), then a check that a recovered page's number lies below the page count.
    virtual CachePageCheck OpenForRecovery() = 0;
    virtual void Close() = 0;
    // Starts writing `data` at `offset` inside `page`; the future yields the bytes written. The
    // bytes must stay alive and unchanged until it completes.
    virtual FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset,
                                          MemRange data) = 0;
    // Starts writing the leading ranges of `ranges` into the pages `first`, `first` + 1, ...,
    // each at offset 0 of its page, as one write; a range that does not fill its page is the
    // last one the write takes. On failure, pages up to the failing byte may hold their new
    // bytes, none after it. REQUIRES: `ranges` is not empty. The bytes must stay alive and
    // unchanged until the future completes. The default writes the first range alone, by Save.
    virtual PageRunWrite SaveRun(std::uint64_t first, const std::vector<MemRange>& ranges)
    {
        return PageRunWrite{Save(first, 0, ranges.front()), 1};
    }
    // Reads exactly the buffer's size from `offset` inside `page`.
    virtual void Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer) = 0;
    // Load in two steps, so that the calling actor may go on with other work while the bytes
    // are read: starts reading the buffer's size from `offset` inside `page`, and the buffer
    // must then stay alive and untouched until the future completes; FinishLoad awaits that
    // future and throws what Load throws, also for a read that fell short of `size`. The
    // default loads at once.
    virtual FutureRef<std::uint64_t> LoadBeside(std::uint64_t page, std::size_t offset,
                                                MutableBufferBase* buffer);
    virtual void FinishLoad(const FutureRef<std::uint64_t>& loading, std::uint64_t page,
                            std::size_t size);
    // LoadBeside of whole pages from offset 0, started together so that they cost the store
    // one hand-off where it has threads: a future for each page, in order, each for FinishLoad
    // with its page and size as LoadBeside's would be. Throws, with nothing started, what
    // LoadBeside throws for a read that cannot start; once one read has started, another that
    // cannot start fails its own future. The default calls LoadBeside for each.
    struct PageLoad
    {
        std::uint64_t page = 0;
        MutableBufferBase* buffer = nullptr;
    };
    virtual std::vector<FutureRef<std::uint64_t>> LoadPagesBeside(
        const std::vector<PageLoad>& loads);
    virtual bool WasClosedGracefully() = 0;
    virtual void Flush() = 0;
    // Flush in two steps, so that the calling actor's thread serves others while the device
    // takes the pages: starts pushing to stable storage what was written before the call;
    // FinishFlush awaits that future and throws what Flush throws. Pages written after the call
    // may or may not be covered. Close waits for a flush still running. The default flushes at
    // once, its failure kept for FinishFlush.
    virtual FutureRef<std::uint64_t> FlushBeside();
    virtual void FinishFlush(const FutureRef<std::uint64_t>& flushing);
    virtual bool IsPersistent() = 0;
    // Page count × page size, in bytes.
    virtual std::uint64_t GetCapacity() = 0;
    virtual void Resize(std::uint64_t pageCount) = 0;
    virtual void UpdateVersion() = 0;
    virtual void SetTerminationPolicy(TerminationPolicy* policy) = 0;
};

// The page count alone, for the parts of the cache that only size things by it.
class CachePageCountProvider
{
public:
    virtual ~CachePageCountProvider() = default;
    virtual std::uint64_t GetPageCount() = 0;
};

// Pages the cache's update requests are asked to verify; empty and switched off in a new store.
class CacheStorePageCheck
{
public:
    std::set<std::uint64_t> checkedPages;
    std::mutex checkedPagesMutex;
    bool checkPagesEnabled = false;
};

class CacheStoreBase : public CacheStoreControl,
                       public CachePageCountProvider,
                       public CacheStorePageCheck
{
public:
    ~CacheStoreBase() override = default;
};

// The recovery check of both page stores: a page found in the bookkeeping must lie below the
// store's page count at the time of the call; one that does not is reported and refused.
inline CachePageCheck MakeRecoveryPageCheck(CachePageCountProvider* store)
{
    return [store](const PageDescriptor& page, bool) {
        const std::uint64_t pageCount = store->GetPageCount();
        if (page.pageId < pageCount)
        {
            return true;
        }
        GetDefaultLogger().Log(LogLevel::Warning, "Cache store's maximum of ", pageCount,
                               " is less than page ", page.pageId);
        return false;
    };
}

// A byte count already in hand, as a future that awaiting returns at once.
inline FutureRef<std::uint64_t> MakeReadyByteCount(std::uint64_t bytes)
{
    auto future = std::make_shared<Future<std::uint64_t>>();
    future->SetResult(std::make_unique<ResultMessage<std::uint64_t>>(bytes));
    future->MarkDelivered();
    return future;
}

// A failure already in hand, as a future that awaiting rethrows at once.
inline FutureRef<std::uint64_t> MakeFailedByteCount(std::exception_ptr error)
{
    auto future = std::make_shared<Future<std::uint64_t>>();
    future->SetException(std::move(error));
    future->MarkDelivered();
    return future;
}

} // namespace BlockStore
