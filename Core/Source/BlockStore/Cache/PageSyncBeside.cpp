#include "BlockStore/Cache/PageSyncBeside.h"

#include "Actors/ActorHost.h"
#include "Actors/CallAsync.h"
#include "BlockStore/Cache/CacheStoreBase.h"

#include <chrono>
#include <exception>
#include <utility>

namespace BlockStore {

PageSyncBeside::PageSyncBeside(std::shared_ptr<CacheStoreBase> store)
{
    ResumableActor* actor = TryCurrentActor();
    ActorHost* host = actor != nullptr ? actor->GetHost() : nullptr;
    ActorSystem* system = host != nullptr ? host->GetActorSystem() : nullptr;
    if (store == nullptr || system == nullptr || !store->IsPersistent())
    {
        return;
    }
    // The promise lives exactly as long as the function: set when the sync ended, broken when
    // the pool drops the function unrun; either way the future becomes ready.
    auto ended = std::make_shared<std::promise<void>>();
    outcome = ended->get_future();
    future = CallAsync(*system, [store = std::move(store), ended = std::move(ended)] {
        try
        {
            store->Flush();
        }
        catch (...)
        {
            ended->set_exception(std::current_exception());
            return;
        }
        ended->set_value();
    });
}

PageSyncBeside::~PageSyncBeside()
{
    if (outcome.valid())
    {
        outcome.wait();
    }
}

bool PageSyncBeside::HasEnded() const
{
    return !outcome.valid() ||
           outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void PageSyncBeside::Await()
{
    if (future != nullptr)
    {
        // The function itself never throws: the sync's failure travels in the outcome.
        CurrentActor()->Await(std::exchange(future, nullptr));
    }
    TakeOutcome();
}

void PageSyncBeside::TakeOutcome()
{
    if (!outcome.valid())
    {
        return;
    }
    try
    {
        outcome.get();
    }
    catch (const std::future_error& error)
    {
        if (error.code() != std::future_errc::broken_promise)
        {
            throw;
        }
    }
}

} // namespace BlockStore
