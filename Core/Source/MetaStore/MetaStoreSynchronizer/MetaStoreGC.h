#pragma once

#include "Actors/RemoveLock.h"
#include "Common/Log/Logger.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCBase.h"

#include <vector>

class Actor;
class MetaStoreGCStore;
class MetaStoreUpdater;
class MetaStoreUpdates;
class StageAccessor;

// The collecting GC object. A run walks the sync-time index from the GC time up to a transaction
// version, asks the filters (in registration order, the first that answers true wins) whether
// each indexed key may go, and deletes those keys through the given updater in parts of at least
// PartSize deletes that end at transaction boundaries. Each part is committed together with the
// GC time record that names the first transaction not yet collected, then the run pauses
// PartPauseMs on the actor (no pause outside an actor) and opens the index anew from there; so a
// crash loses at most the part in progress, and a part never splits a transaction.
//
// Runs on the metadata store actor; Stop waits for a running run, which ends after its next part.
class MetaStoreGC final : public MetaStoreGCBase
{
public:
    static constexpr std::uint64_t PartSize = 5000;
    static constexpr std::int64_t PartPauseMs = 100;

    // None of the references is owned; all must outlive this object. The remove lock is bound to
    // the actor running the constructor, or outside an actor to the first actor that runs a
    // collection.
    MetaStoreGC(const Logger& logger, MetaStoreGCStore& store, StageAccessor& accessor,
                MetaStoreUpdater& updater);
    // Closes the remove lock first (waiting for a running run).
    ~MetaStoreGC() override;

    void Load() override;
    void Stop() override;
    void RegisterGCFilter(const StageGCFilter& filter) override;
    Version GetGCTime() override { return gcTime; }
    // Returns the keys deleted by this run. Throws InvalidStateException once stopped (nothing is
    // touched then), and what the accessor, the filters, the updater and the store throw; parts
    // committed before keep their deletions and their GC time.
    std::uint64_t PerformGC(const Version& until) override;
    MetaStoreGCPerf GetGCPerf() const override { return perf; }

private:
    // Prepares the batch (which fills in previous values), drops the deletes of keys that no
    // longer exist and commits the rest.
    void CommitBatch(MetaStoreUpdates& batch);

    Logger logger;
    MetaStoreGCStore& store;
    StageAccessor& accessor;
    MetaStoreUpdater& updater;
    Version gcTime;
    std::vector<StageGCFilter> filters;
    MetaStoreGCPerf perf;
    Actor* lockContext;
    RemoveLock removeLock;
};
