/*
 * Starts a flush of a persistent store beside the calling actor, to be polled or awaited later;
 * when none was started, HasEnded is true and Await does nothing.
 */
#include "BlockStore/Cache/PageSyncBeside.h"

#include "Actors/ResumableActor.h"
#include "BlockStore/Cache/CacheStoreBase.h"

#include <utility>

namespace BlockStore {

PageSyncBeside::PageSyncBeside(std::shared_ptr<CacheStoreBase> store)
{
    if (store == nullptr || TryCurrentActor() == nullptr || !store->IsPersistent())
    {
        return;
    }
    future = store->FlushBeside();
    this->store = std::move(store);
}

bool PageSyncBeside::HasEnded() const
{
    return future == nullptr || (future->IsReady() && future->IsDelivered());
}

void PageSyncBeside::Await()
{
    if (future != nullptr)
    {
        // The future is cleared before FinishFlush runs, so a second Await does nothing.
        store->FinishFlush(std::exchange(future, nullptr));
    }
}

} // namespace BlockStore
