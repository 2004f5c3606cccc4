#pragma once

#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/TransactionalCounter.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>

class KeyStore;

namespace BlockStore {

// The page allocator over the bookkeeping records: ("MA", 0) holds the version its records were
// written with, ("F", page) marks a free page; pages in use are the eviction strategy's. The
// initialized page count is kept in memory only, rolls back with the cache transaction and is
// recalculated from the records at every open. Used from the cache actor only.
class CacheAllocator final : public CacheAllocatorBase, public Logger
{
public:
    struct Params
    {
        CacheVersion version;
        std::unique_ptr<EvictionStrategyBase> eviction;
        std::shared_ptr<KeyStore> store;
        std::shared_ptr<CacheTransactionContext> context;
    };

    explicit CacheAllocator(Params params);
    ~CacheAllocator() override;

    CacheAllocator(const CacheAllocator&) = delete;
    CacheAllocator& operator=(const CacheAllocator&) = delete;

    void SetEvictionFilter(EvictionStrategyBase::EvictionFilter filter) override;
    CacheVersion Open(bool reset) override;
    std::pair<CacheVersion, CachePageCheck> OpenForRecovery() override;
    void Close() override;
    void Shrink(std::uint64_t pageCount) override;
    PageDescriptors New(std::uint64_t count) override;
    PageDescriptors NewLocked(std::uint64_t count) override;
    void Touch(const PageDescriptors& pages) override;
    std::uint64_t Delete(const PageDescriptors& pages) override;
    std::uint64_t Lock(const PageDescriptors& pages) override;
    void Unlock(const PageDescriptors& pages) override;
    std::uint64_t GetFreePageCount() override;
    std::uint64_t GetLockedPageCount() override;
    std::uint64_t GetEvictablePageCount() override;
    std::uint64_t GetInitializedPageCount() override;
    void Upgrade(CacheVersion storedVersion) override;
    std::uint64_t GetLastUsedPageId() override;
    std::uint64_t GetEvictedPageCount() const override { return evictedPageCount; }
    void SetResizeHelper(CacheResizeHelper* helper) override;
    void SetPageCountProvider(CachePageCountProvider* provider) override;

private:
    // New, leaving the pages evictable or locked.
    PageDescriptors DoNew(std::uint64_t count, bool locked);
    void ThrowIfOpened() const;
    std::uint64_t GetTotalPageCount() const;
    // max(highest page in use, highest free page) + 1, at most the total page count.
    std::uint64_t CalculateInitializedPageCount();
    CacheVersion RecoverFromRecords();
    bool CheckRecoveredPage(const PageDescriptor& page, bool dirty);
    // Removes `pages` page ids from the top of the id range: never-used ones first, then free
    // ones, which must lie right below the initialized page count.
    void Trim(std::uint64_t pages);

    CacheVersion version;
    TransactionalCounter<std::uint64_t> initializedPageCount;
    std::uint64_t evictedPageCount = 0;
    std::unique_ptr<EvictionStrategyBase> eviction;
    std::shared_ptr<KeyStore> store;
    std::shared_ptr<CacheTransactionContext> context;
    CacheResizeHelper* resizeHelper = nullptr;
    CachePageCountProvider* pageCountProvider = nullptr;
    bool opened = false;
};

} // namespace BlockStore
