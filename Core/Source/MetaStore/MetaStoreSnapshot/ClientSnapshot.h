#pragma once

#include "MetaStore/Common/StageObserver.h"
#include "MetaStore/Common/StagePrefetchControl.h"
#include "MetaStore/Common/StageStaleMetaListener.h"
#include "MetaStore/MetaStoreSnapshot/MetaStoreSnapshot.h"

#include <memory>
#include <vector>

// The snapshot stage of the client's store: a MetaStoreSnapshot that keeps its snapshot list in
// step with the snapshot records the synchroniser applies from the hub, reads the list again
// when stale metadata is detected, and translates the metadata cache's fetch and prefetch
// traffic below it between snapshot keys and plain keys. Every change of the list is told to
// the snapshot handlers, each with its own copy of the record.
class ClientSnapshot final : public MetaStoreSnapshot,
                             public StageObserver,
                             public StagePrefetchControl,
                             public StageStaleMetaListener
{
public:
    using MetaStoreSnapshot::MetaStoreSnapshot;

    // Opens as MetaStoreSnapshot does, then finds the prefetch control below.
    void Open() override;

    // For each snapshot record among the updates, in order: a delete of a known snapshot removes
    // it and tells the handlers it is gone (state deleted); a delete of an unknown one is
    // ignored; a put adds or replaces it and tells the handlers it exists. Other updates are
    // skipped. A record that cannot be parsed throws; the updates before it stay applied.
    void OnAppliedUpdates(const std::vector<std::shared_ptr<MetaStoreUpdate>>& updates) override;

    // Throws InvalidStateException "No StageCacheControl under snapshots!" without a prefetch
    // control below.
    void RegisterRequestBuilder(StageRequestBuilder builder) override;
    // The prefetcher, wrapped, goes to the prefetch control below; InvalidStateException without
    // one.
    void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher) override;
    // The lower context wrapped; empty without a prefetch control below.
    std::unique_ptr<StagePrefetcherContext> GetPrefetcherContext() override;

    // Refreshes the snapshot list, then passes the notice to the next listener below.
    void OnStaleMetadata() override;

    // Reads the list again; tells the handlers first about every snapshot that vanished (state
    // deleted, not existing), then about every snapshot of the new list, in list order.
    void RefreshSnapshots();

private:
    StagePrefetchControl* lowerPrefetchControl = nullptr;
};
