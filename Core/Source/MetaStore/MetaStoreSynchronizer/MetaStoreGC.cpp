/*
 * Collects metadata by walking the sync-time index from the saved GC time and deleting the indexed
 * keys that a filter lets go. PerformGC gathers deletes into a batch, adds the new GC time to it
 * and hands it to CommitBatch, then pauses and reopens the index. The remove lock joins runs and
 * Stop: a run holds it from start to end, and a closed lock both refuses new runs and ends a
 * paused one.
 */
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGC.h"

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCStore.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

namespace {

std::unique_ptr<StageIterator> OpenIndex(StageAccessor& accessor, const Version& from,
                                         const Version& until)
{
    return accessor.GetIterator(StageQuery(SyncTimeIndex::MakeRange(from, until)));
}

// Releases an admitted run however the run ends.
class RunAdmission
{
public:
    explicit RunAdmission(RemoveLock& lock)
        : lock(lock)
    {}
    ~RunAdmission() { lock.Release(); }
    RunAdmission(const RunAdmission&) = delete;
    RunAdmission& operator=(const RunAdmission&) = delete;

private:
    RemoveLock& lock;
};

} // namespace

// lockContext is declared before removeLock and so is initialised first, which the lock's
// initialiser relies on.
MetaStoreGC::MetaStoreGC(const Logger& logger, MetaStoreGCStore& store, StageAccessor& accessor,
                         MetaStoreUpdater& updater)
    : logger(logger)
    , store(store)
    , accessor(accessor)
    , updater(updater)
    , lockContext(TryCurrentActor())
    , removeLock(RemoveLock::ForContext(lockContext))
{}

MetaStoreGC::~MetaStoreGC()
{
    try
    {
        Stop();
    }
    catch (...)
    {
        // The actor stopped while a run was parked; the run cannot touch this object again.
    }
}

void MetaStoreGC::Load()
{
    gcTime = store.GetGCTime();
}

void MetaStoreGC::Stop()
{
    removeLock.Close();
}

void MetaStoreGC::RegisterGCFilter(const StageGCFilter& filter)
{
    filters.push_back(filter);
}

std::uint64_t MetaStoreGC::PerformGC(const Version& until)
{
    PROFILE_FUNCTION();
    // An object made outside an actor binds its lock to the first actor that runs it, so that a
    // Stop on that actor can wait for the run.
    ResumableActor* actor = TryCurrentActor();
    // Rebinding replaces the lock object, so it happens only while the lock is open and no run
    // holds it. Once lockContext is set, later runs keep the binding.
    if (lockContext == nullptr && actor != nullptr && !removeLock.IsClosed() &&
        removeLock.GetCount() == 0)
    {
        removeLock = RemoveLock::ForContext(actor);
        lockContext = actor;
    }
    // A run that starts after Stop would go on unregistered, past the close that waits for runs.
    if (!removeLock.Acquire())
    {
        THROW_EXCEPTION(InvalidStateException("Metadata GC is stopped"));
    }
    const RunAdmission admission(removeLock);
    logger.Log(LogLevel::Trace, "Performing metadata GC until ", until);

    MetaStoreUpdates batch;
    // perf runs on across runs, so the result of this run is the difference from here.
    const std::uint64_t start = perf.deleted;
    std::unique_ptr<StageIterator> iterator = OpenIndex(accessor, gcTime, until);
    while (iterator->IsValid())
    {
        const ConstBoxedKey entryKey = iterator->GetKey();
        const ConstBoxedKey indexedKey = SyncTimeIndex::GetIndexedKey(entryKey);
        const ConstBoxedValue entryValue = iterator->GetValue();
        const ConstBoxedValue indexedValue = SyncTimeIndex::GetIndexedValue(entryValue);
        ++perf.scanned;
        for (const StageGCFilter& filter : filters)
        {
            if (filter(indexedKey, indexedValue))
            {
                // The delete names the indexed key, not the index entry that led to it. One
                // consenting filter is enough, and the break keeps the key from being counted
                // twice.
                batch.AddDelete(BoxedKey(indexedKey));
                ++perf.deleted;
                break;
            }
        }
        // Read before MoveNext, since it is compared with the version of the entry that follows.
        const Version time = SyncTimeIndex::GetTransactionVersion(entryKey);
        iterator->MoveNext();
        if (!iterator->IsValid())
        {
            break;
        }
        const Version next = SyncTimeIndex::GetTransactionVersion(iterator->GetKey());
        // A batch that reaches 5000 deletes inside a transaction with 300 more to come grows to
        // 5300 and is committed when the next entry shows another version.
        if (batch.Size() < PartSize || next == time)
        {
            continue;
        }
        // The GC time travels in the same batch as the deletes it accounts for.
        store.SetGCTime(next, &batch);
        CommitBatch(batch);
        gcTime = next;
        batch = MetaStoreUpdates();
        // The iterator is let go before the pause and made anew afterwards, so none stays open
        // while the run sleeps.
        iterator.reset();
        if (actor != nullptr)
        {
            actor->Sleep(PartPauseMs);
        }
        // Stop may have closed the lock during the pause. The committed part stands, and gcTime
        // already names where a later collection begins.
        if (removeLock.IsClosed())
        {
            return perf.deleted - start;
        }
        iterator = OpenIndex(accessor, gcTime, until);
    }
    // Reached even when nothing was deleted, so the GC time still moves on to `until`.
    store.SetGCTime(until, &batch);
    CommitBatch(batch);
    gcTime = until;
    return perf.deleted - start;
}

void MetaStoreGC::CommitBatch(MetaStoreUpdates& batch)
{
    const std::vector<MetaStoreUpdates*> sets{&batch};
    updater.PrepareUpdates(sets);
    std::uint64_t gone = 0;
    batch.RemoveIf([&gone](const MetaStoreUpdate& update) {
        // After preparation, a delete without a previous value has nothing to remove. The GC time
        // record is a put and stays.
        const bool drop = update.kind == MetaStoreUpdate::UpdateKind::Delete && !update.previous;
        gone += drop ? 1 : 0;
        return drop;
    });
    // These deletes were counted when they were added. Of 5000 deletes with 20 keys gone, 4980
    // remain in `deleted` and 20 go to `skipped`.
    perf.deleted -= gone;
    perf.skipped += gone;
    updater.CommitUpdates(sets);
    ++perf.commits;
}
