#pragma once

#include "BlockStore/Cache/Interfaces/CacheInvalidatorBase.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/InvalidationProcessor.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace BlockStore {

class CacheBase;
class InvalidationRequestFactoryBase;
class InvalidationScheduler;

// Turns the persisted invalidations of a cache into removed stale pages: it persists new ones,
// hands them out oldest first to its processor, removes each once done and, after a failure,
// starts again from the oldest after a pause. Owned by the open cache, from the end of its open
// until its close; runs on the cache actor's fiber.
class CacheInvalidator final : public CacheInvalidatorBase, public InvalidationController
{
public:
    // The scheduler asks the block cache actor for processing runs; the persistence is the
    // cache's. Neither is owned; both must outlive the invalidator. `requestLimit` bounds the
    // requests in flight of a processing run.
    CacheInvalidator(InvalidationScheduler* scheduler, std::weak_ptr<CacheBase> cache,
                     InvalidationPersistenceBase* persistence, std::uint32_t requestLimit);
    ~CacheInvalidator() override;

    CacheInvalidator(const CacheInvalidator&) = delete;
    CacheInvalidator& operator=(const CacheInvalidator&) = delete;

    // Persists an invalidation of the file in a cache transaction and asks for processing;
    // an error rolls the transaction back and propagates. Throws CacheStoppedException when the
    // cache is gone.
    void AddInvalidation(const FileId& id) override;
    // One processing run, then another is asked for while invalidations are pending: at once,
    // or after 2000 ms when the request limit is 0 or a request failed. Returns at once while a
    // run is in progress, which asks for the next run itself when it ends.
    void ProcessPersistedInvalidations() override;
    // Does the pending invalidations of the files now, whatever the request limit, and waits
    // for them; rethrows the first failure in the order of the files.
    void AwaitFileInvalidations(const VecINodeIds& ids) override;
    // Persists an invalidation of the file in a cache transaction without asking for processing
    // (CacheBase::PersistBlockCheck): returns its time, or 0 when the file had one pending
    // already, which the new one replaces. From then on the file is held: its invalidations are
    // handed out no more and stay pending when done, until WithdrawCheck or ReleaseCheck. An
    // error rolls back and propagates, holding nothing; throws CacheStoppedException when the
    // cache is gone.
    std::uint64_t PersistCheck(const FileId& id);
    // Removes the file's invalidation of that time (none for 0) in a cache transaction, unless a
    // newer one replaced it, and ends the hold of PersistCheck even when the removal fails;
    // nothing is removed when the cache is gone.
    void WithdrawCheck(const FileId& id, std::uint64_t modTime);
    // Ends the hold of PersistCheck, the file's invalidation staying pending. Does not throw.
    void ReleaseCheck(const FileId& id);

    // Removes the done invalidation in a cache transaction, unless the file was invalidated
    // again meanwhile. A failure rolls back, flags a retry as RetryLater does and propagates.
    void CompleteInvalidation(const PersistedInvalidation& invalidation) override;
    // Hands out nothing more until the current run ends; the next run starts from the oldest.
    void RetryLater(const PersistedInvalidation& invalidation) override;
    std::optional<PersistedInvalidation> GetNextInvalidation() override;

    // Makes the request factory and the processor (replacing earlier ones) and asks for
    // processing.
    void Start();
    // Cancels the requests in flight, waits for them and drops the processor; may suspend.
    void Stop();
    // The cache's backend get limit; processing is asked for when it leaves 0.
    void SetBackendGetLimit(std::uint32_t limit);

    std::uint32_t GetRequestLimit() const { return requestLimit; }
    // The requests in flight of the running processor; 0 when none runs.
    std::size_t GetRequestCount() const { return processor ? processor->GetRequestCount() : 0; }

private:
    void Schedule(std::uint64_t delayMilliseconds);
    // One hold of the file less; when it was the last and an invalidation of the file is still
    // pending, the next run starts from the oldest and is asked for now. Does not throw.
    void EndHold(const FileId& id);
    // The pending invalidations that no hold keeps from being done (all of them when the holds
    // cannot be read). Does not throw.
    std::uint64_t GetProcessableCount();

    InvalidationScheduler* scheduler;
    std::weak_ptr<CacheBase> cache;
    InvalidationPersistenceBase* persistence;
    std::uint32_t requestLimit;
    bool retry = false;
    std::unique_ptr<InvalidationRequestFactoryBase> factory;
    std::shared_ptr<InvalidationProcessor> processor;
    std::uint64_t timeCursor = 0;
    // The files whose checks a change below under way holds (PersistCheck), with their holds.
    std::map<FileId, std::uint32_t> held;
    // Expires with the invalidator, so that a run that resumes after the cache let go of it
    // touches nothing of it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace BlockStore
