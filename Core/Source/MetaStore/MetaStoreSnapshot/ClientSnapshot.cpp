/*
 * Two flows meet here. Changes of the snapshot list go out to the handlers, either record by
 * record as updates are applied or after a full new read on stale metadata. The cache's request
 * builders, prefetchers and contexts are wrapped as they pass through. Open has to run before the
 * registrations, and the list is changed before the handlers hear of it.
 */
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"
#include "KeyStore/SnapshotManager/SnapshotKvHelper.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotBoxedPrefetcher.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotRequestBuilder.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotStageRequestContext.h"

#include <algorithm>
#include <utility>

void ClientSnapshot::Open()
{
    MetaStoreSnapshot::Open();
    // Null is accepted here: the two registrations throw on it later, while GetPrefetcherContext
    // returns an empty context.
    lowerPrefetchControl = FindLowerStage<StagePrefetchControl>();
}

void ClientSnapshot::OnAppliedUpdates(const std::vector<std::shared_ptr<MetaStoreUpdate>>& updates)
{
    for (const auto& update : updates)
    {
        const ConstTuple key = update->key.GetKey();
        if (!IsSnapshotKey(key))
        {
            continue;
        }
        if (update->kind == MetaStoreUpdate::UpdateKind::Delete)
        {
            // A delete is resolved from the id in its key alone; its value is not read.
            const auto found = FindSnapshotById(GetSnapshotIdFromKey(key), GetSnapshots());
            if (found != GetSnapshots().end())
            {
                // RemoveSnapshot returns a copy of the record, because `found` no longer points at
                // anything after the erase.
                NotifySnapshotHandlers(RemoveSnapshot(found), false);
            }
            continue;
        }
        // Parsed before anything changes, so a bad record leaves both the list and the handlers as
        // the previous update left them.
        const SnapshotInfo info =
            SnapshotKvHelper().ParseSnapshotInfo(key, update->value.GetValue());
        AddOrUpdateSnapshot(info);
        NotifySnapshotHandlers(info, true);
    }
}

void ClientSnapshot::RegisterRequestBuilder(StageRequestBuilder builder)
{
    if (lowerPrefetchControl == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No StageCacheControl under snapshots!"));
    }
    lowerPrefetchControl->RegisterRequestBuilder(WrapSnapshotRequestBuilder(std::move(builder)));
}

void ClientSnapshot::RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher)
{
    if (lowerPrefetchControl == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No StageCacheControl under snapshots!"));
    }
    lowerPrefetchControl->RegisterCachePrefetcher(
        std::make_unique<SnapshotBoxedPrefetcher>(std::move(prefetcher)));
}

std::unique_ptr<StagePrefetcherContext> ClientSnapshot::GetPrefetcherContext()
{
    if (lowerPrefetchControl == nullptr)
    {
        return nullptr;
    }
    auto context = lowerPrefetchControl->GetPrefetcherContext();
    if (!context)
    {
        return nullptr;
    }
    return std::make_unique<SnapshotStageRequestContext>(std::move(context));
}

void ClientSnapshot::OnStaleMetadata()
{
    RefreshSnapshots();
    if (auto* next = FindLowerStage<StageStaleMetaListener>())
    {
        next->OnStaleMetadata();
    }
}

void ClientSnapshot::RefreshSnapshots()
{
    // A copy, because ReadSnapshots replaces the list that the comparison needs.
    const SnapshotList previous = GetSnapshots();
    ReadSnapshots();
    // Vanished snapshots first: a handler that mirrors the list never holds more snapshots
    // than exist.
    for (const SnapshotInfo& info : previous)
    {
        if (FindSnapshotById(info.id, GetSnapshots()) == GetSnapshots().end())
        {
            SnapshotInfo removed = info;
            removed.state = SnapshotState::Deleted;
            NotifySnapshotHandlers(removed, false);
        }
    }
    for (const SnapshotInfo& info : GetSnapshots())
    {
        // Unchanged snapshots are told again too, so a handler must accept repeats. With 1 and 2
        // before and 2 and 3 now, handlers hear that 1 is gone, then that 2 and 3 exist.
        NotifySnapshotHandlers(info, true);
    }
}
