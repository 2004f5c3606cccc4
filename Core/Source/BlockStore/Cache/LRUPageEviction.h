#pragma once

#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/EvictionStrategyBase.h"
#include "BlockStore/Cache/TransactionalCounter.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>

class KeyStore;

namespace BlockStore {

// Least-recently-used eviction over the bookkeeping records: every page in use has ("S", page)
// holding its access sequence (0 while locked), every evictable page also ("P", sequence) holding
// the page, so the ascending "P" keys are the eviction order and nothing per page is held in
// memory. The three counters live in memory while open, roll back with the cache transaction and
// are stored as ("ME", 0..2) only between Close and the next Open, which reveals an unclean end.
// Page operations need the page's "S" record; for a page not in use they throw the store's
// std::out_of_range (a short record: std::bad_cast). Used from the cache actor only.
class LRUEviction final : public EvictionStrategyBase, public Logger
{
public:
    LRUEviction(std::shared_ptr<KeyStore> store, std::shared_ptr<CacheTransactionContext> context);
    ~LRUEviction() override;

    LRUEviction(const LRUEviction&) = delete;
    LRUEviction& operator=(const LRUEviction&) = delete;

    void Open(bool reset) override;
    void OpenForRecovery(std::uint64_t pageCount, const DroppedPageCallback& dropped) override;
    void Close() override;
    void SetEvictionFilter(EvictionFilter filter) override;

    void Add(std::uint64_t page) override;
    void AddLocked(std::uint64_t page) override;
    void Touch(std::uint64_t page) override;
    bool Delete(std::uint64_t page) override;
    PageDescriptors EvictPages(std::uint64_t count) override;
    bool IsEvictable(std::uint64_t page) override;
    bool Lock(std::uint64_t page) override;
    void Unlock(std::uint64_t page) override;
    std::uint64_t GetLockedPageCount() override;
    std::uint64_t GetEvictablePageCount() override;
    std::uint64_t GetLastUsedPageId() override;

private:
    std::uint64_t ReadSequence(std::uint64_t page) const;
    // The page becomes the most recently used: a fresh sequence in both records.
    void GiveNewSequence(std::uint64_t page);
    // Throws when a "P" record carries a sequence above the counter: the counters are stale.
    void VerifySequenceCounter();
    // Throws InvalidStateException when the stored page counters cannot describe the records.
    void VerifyPageCounters();
    void RecoverState(std::uint64_t pageCount, const DroppedPageCallback& dropped);
    void DeleteCounterRecords();
    void LogCounters(const char* action);

    EvictionFilter evictionFilter;
    TransactionalCounter<std::uint64_t> lockedCount;
    TransactionalCounter<std::uint64_t> evictableCount;
    TransactionalCounter<std::uint64_t> lastUsedSequence;
    std::shared_ptr<KeyStore> store;
    std::shared_ptr<CacheTransactionContext> context;
};

} // namespace BlockStore
