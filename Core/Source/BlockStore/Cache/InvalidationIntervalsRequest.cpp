#include "BlockStore/Cache/InvalidationIntervalsRequest.h"

#include "Actors/Actor.h"
#include "Actors/CancelMessage.h"
#include "Actors/CancelRecord.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/Interfaces/BlockVersionRequest.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "BlockStore/LogStore/BlockStoreAux.h"
#include "Common/BasicTypes/ScopedAction.h"

#include <functional>
#include <memory>
#include <utility>

namespace BlockStore {

namespace InvalidationIntervalsRequestLocal {

// Makes `cancel` run when the call being served is cancelled (at once when it is already), for
// as long as the returned holder lives.
ScopedAction HookCancellation(Actor& actor, std::function<void()> cancel)
{
    CancelRecord* record = actor.GetCurrentCancelRecord();
    if (record == nullptr)
    {
        return ScopedAction();
    }
    record->cancelAction = std::move(cancel);
    if (record->cancelled && !record->cancelStarted)
    {
        record->cancelStarted = true;
        record->cancelAction();
    }
    return ScopedAction([record] { record->cancelAction = nullptr; });
}

// The stale pages of `pages` against the versions the store below gave; both ascend by block.
std::list<BlockInterval> StaleIntervals(const PageDescriptors& pages, const BlockVersions& current)
{
    std::list<BlockInterval> stale;
    auto entry = current.begin();
    for (const PageDescriptor& page : pages)
    {
        while (entry != current.end() && entry->index < page.blockId)
        {
            // The page of this entry went away meanwhile.
            ++entry;
        }
        if (entry == current.end())
        {
            break;
        }
        if (entry->index != page.blockId || entry->version == page.version)
        {
            // Added while the versions were fetched, or still current.
            continue;
        }
        if (!stale.empty() && stale.back().end == page.blockId)
        {
            ++stale.back().end;
        }
        else
        {
            stale.push_back(BlockInterval{page.blockId, page.blockId + 1});
        }
    }
    return stale;
}

} // namespace InvalidationIntervalsRequestLocal

std::list<BlockInterval> InvalidationIntervalsRequest::AwaitGet(CacheBase* cache,
                                                                const FileId& fileId)
{
    const ExtendedObjectId live(fileId, ExtendedObjectId::LiveSnapshotId);
    const PageDescriptors cached = cache->GetPageMap()->GetPages(live, WholeObjectBlockInterval);
    if (cached.empty())
    {
        return {};
    }
    // Shared with the query's future: the store below writes into it even when this call ends
    // early (its actor stopping), so it lives until the reply.
    auto request = std::make_shared<BlockVersionRequest>();
    request->fileId = fileId;
    request->versions.reserve(cached.size());
    for (const PageDescriptor& page : cached)
    {
        request->versions.push_back(BlockVersion{page.blockId, page.version});
    }

    Actor& actor = *cache->GetActorContext();
    const FutureRef<void> query =
        CallMethodAsync(actor, actor.GetCurrentPriority(), cache->GetActorRef(),
                        &BlockStoreAux::GetBlockVersions, request.get());
    query->SetThen([request](FutureMessage*) {});
    const std::weak_ptr<FutureMessage> weakQuery = query;
    {
        ScopedAction unhook =
            InvalidationIntervalsRequestLocal::HookCancellation(actor, [weakQuery] {
                const std::shared_ptr<FutureMessage> running = weakQuery.lock();
                if (!running || running->IsDelivered())
                {
                    return;
                }
                if (ActorRef callee = running->GetCallee().lock())
                {
                    callee->Tell(std::make_unique<CancelMessage>(running), nullptr);
                }
            });
        actor.Await(query);
    }

    const BlockVersions& current = request->versions;
    if (current.empty())
    {
        return {};
    }
    const BlockInterval span{current.front().index, current.back().index + 1};
    const PageDescriptors now = cache->GetPageMap()->GetPages(live, span);
    return InvalidationIntervalsRequestLocal::StaleIntervals(now, current);
}

} // namespace BlockStore
