#pragma once

#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/PageDescriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Logger;

namespace BlockStore {

class CacheAllocatorBase;

// The cache's transaction with the use records of reads served from the cache folded in. A read
// that only touches pages would otherwise make a bookkeeping commit of its own just to move them
// to the recent end of the eviction order; here its pages wait, and the next transaction the
// cache begins touches them first, so every later step of that transaction, an eviction
// included, sees the order the reads left. A read commits the records itself only when they are
// due: once `maxWaitingPages` pages wait, or the oldest has waited `maxDelay`.
//
// What a process that dies loses is therefore the order of use of the pages read since the last
// commit, never a page's data, its mapping or its dirty state: a touch changes only the sequence
// of an evictable page.
//
// The records of the pages a read stored (clean copies of blocks the store below holds) may wait
// the same way, held for the next commit instead of making one each: a read-ahead stores every
// block it fetches, one block a read. A process that dies before they are committed loses those
// copies with everything after them, and finds their pages free. Used on the cache actor's fiber
// only.
class UseRecordingTransaction final : public CacheTransactionBase
{
public:
    static constexpr std::size_t defaultMaxWaitingPages = 1024;
    static constexpr std::chrono::milliseconds defaultMaxDelay{50};
    static constexpr std::size_t defaultMaxHeldStoredPages = 64;

    // `allocator` may be null (no records are then kept); `inner` and `logger` must outlive this.
    UseRecordingTransaction(std::shared_ptr<CacheTransactionBase> inner,
                            CacheAllocatorBase* allocator, Logger& logger,
                            std::size_t maxWaitingPages = defaultMaxWaitingPages,
                            std::chrono::milliseconds maxDelay = defaultMaxDelay,
                            std::size_t maxHeldStoredPages = defaultMaxHeldStoredPages);

    // Begins the inner transaction and touches the waiting pages in it, once each, in the order
    // of their last uses. When a touch fails (the allocator does not hold the page), the waiting
    // records are dropped with a warning and the transaction begins again without them: they are an
    // order hint, and an unrelated operation must not fail for them.
    void Begin() override;
    // Commits; the records touched at the begin stop waiting.
    void Commit() override;
    // Holds the inner transaction's writes; the records touched at the begin stop waiting, as
    // after a commit: a process that dies loses them only with the writes held.
    void Hold() override;
    // Rolls back; the records touched at the begin wait again, since the rollback undid them.
    void Rollback() override;

    // Notes a use of the pages outside a transaction. Returns true when the waiting records are
    // due, which the caller answers with a transaction of its own. While commits keep failing,
    // the oldest records beyond twice the limit are dropped.
    bool Record(const PageDescriptors& pages);
    // Asked by a read, inside its transaction, before it ends it: whether the records of the
    // `pages` pages it stored may be held (true; they then count as held) or are due, which the
    // caller answers with a commit. They are due once `maxHeldStoredPages` pages would be held
    // since the last commit, or the oldest of them has waited `maxDelay`.
    bool MayHoldStoredPages(std::size_t pages);
    // Forgets the waiting records: the bookkeeping they refer to is being opened, reset or
    // recovered.
    void Drop();
    std::size_t GetWaitingPageCount() const { return waiting.size(); }

private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<CacheTransactionBase> inner;
    CacheAllocatorBase* allocator;
    Logger& logger;
    std::size_t maxWaitingPages;
    std::chrono::milliseconds maxDelay;
    std::size_t maxHeldStoredPages;
    // Stored pages whose records were held since the last commit, and when the first was.
    std::size_t heldStoredPages = 0;
    Clock::time_point oldestHeldStore;
    // Page ids, oldest use first.
    std::vector<std::uint64_t> waiting;
    Clock::time_point oldestWaiting;
    // The records touched by the transaction that ended stop waiting.
    void ForgetTouched();

    // How many of the waiting records the running transaction touched.
    std::size_t touched = 0;
};

} // namespace BlockStore
