/*
 * Keeps the stale-time marker in memory in step with its single record in the lower stage: Load
 * reads the record at start, and Set and Clear commit a one-record update before touching the
 * fields.
 */
#include "MetaStore/MetaStoreCache/StaleTimeMarker.h"

#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"

namespace {

void CommitStaleTimeSet(MetaStoreUpdater& updater, MetaStoreUpdates& updates)
{
    const std::vector<MetaStoreUpdates*> sets{&updates};
    updater.PrepareUpdates(sets);
    updater.CommitUpdates(sets);
}

} // namespace

StaleTimeMarker::StaleTimeMarker(StageAccessor* store, MetaStoreUpdater* updater)
    : store(store)
    , updater(updater)
{}

void StaleTimeMarker::Load()
{
    const auto iterator = store->GetIterator(StageQuery(MakeStaleTimeKey()));
    if (iterator->IsValid())
    {
        // Without a record the marker stays unset, with time 0.
        staleUntil = ParseStaleTimeValue(iterator->GetValue());
        present = true;
    }
}

void StaleTimeMarker::Set(std::uint64_t time)
{
    MetaStoreUpdates updates;
    updates.AddPut(MakeStaleTimeKey(), MakeStaleTimeValue(time));
    CommitStaleTimeSet(*updater, updates);
    staleUntil = time;
    present = true;
}

void StaleTimeMarker::Clear()
{
    if (!present)
    {
        return;
    }
    MetaStoreUpdates updates;
    updates.AddDelete(MakeStaleTimeKey());
    CommitStaleTimeSet(*updater, updates);
    // The old time stays in staleUntil, so a caller of Get must look at the flag before using the
    // time.
    present = false;
}
