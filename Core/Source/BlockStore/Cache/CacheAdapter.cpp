/*
 * Connects the cache to the actors around it. Bookkeeping notifications from the cache go out as
 * asynchronous calls to an observer held only weakly, and postponed updates come back to this
 * actor as messages to itself. The same object is handed to the cache's collaborators in several
 * roles, so their callbacks end up sharing its state.
 */
#include "BlockStore/Cache/CacheAdapter.h"

#include "BlockStore/Cache/CacheUpdater.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <utility>

namespace BlockStore {

// Only stores the references and settings: no cache is created here, so IsServing stays false
// after construction. The guard and the barrier receive a pointer to this adapter while it is
// still being built.
CacheAdapter::CacheAdapter(ActorRef downstream, ActorRef scheduler, ActorRef configManager,
                           std::vector<Config::Setting> overrides,
                           std::unique_ptr<CacheFactory> factory, CacheResetPolicy resetPolicy,
                           bool requireCacheDirExists)
    : configManager(std::move(configManager))
    , downstream(std::move(downstream))
    , scheduler(std::move(scheduler))
    , overrides(std::move(overrides))
    , factory(std::move(factory))
    , resetPolicy(resetPolicy)
    , requireCacheDirExists(requireCacheDirExists)
    , guard(std::make_unique<CacheGuard>(this))
    , invalidationBarrier(std::make_unique<Barrier>(this))
{}

CacheAdapter::~CacheAdapter() = default;

bool CacheAdapter::IsServing() const
{
    // Both checks count, because a cache object can exist while disabled.
    return cache != nullptr && enabled;
}

void CacheAdapter::InjectDependencyActors(ActorRefWeak)
{
    // The adapter is the top of the invalidation road: nothing above it takes invalidations.
    THROW_EXCEPTION(NotImplementedException());
}

void CacheAdapter::AddEnabledHandler(EnabledHandler handler)
{
    enabledHandlers.Add(std::move(handler));
}

void CacheAdapter::RemoveEnabledHandler(EnabledHandler handler)
{
    enabledHandlers.Remove(handler);
}

void CacheAdapter::NotifyEnabledHandlers(bool state)
{
    enabledHandlers.Notify(state);
}

// Being defined in this source file, the template can be used only by the notification methods
// below. Locking once gives a strong reference that keeps the target alive until the call is sent.
template <typename Operation, typename... Args>
void CacheAdapter::ForwardToObserver(Operation operation, const Args&... args)
{
    // The observer learns of the cache's bookkeeping only while it lives; a notification to a
    // gone observer has nobody to tell.
    const ActorRef target = observer.lock();
    if (!target)
    {
        return;
    }
    CallMethodAsync(*this, GetCurrentPriority(), target, operation, args...);
}

void CacheAdapter::OnFileDirty(const FileId& id)
{
    ForwardToObserver(&CacheObserver::OnFileDirty, id);
}

void CacheAdapter::OnFileClean(const FileId& id)
{
    ForwardToObserver(&CacheObserver::OnFileClean, id);
}

void CacheAdapter::OnFileUnpinned(const FileId& id)
{
    ForwardToObserver(&CacheObserver::OnFileUnpinned, id);
}

void CacheAdapter::OnAllUnpinned()
{
    ForwardToObserver(&CacheObserver::OnAllUnpinned);
}

void CacheAdapter::PeriodicCall()
{
    // The helper exists only while index flushing is active, so a call without it does nothing.
    if (periodicIndexFlush)
    {
        periodicIndexFlush->PeriodicCall();
    }
}

void CacheAdapter::ScheduleDeferredUpdate(std::uint64_t delayMilliseconds,
                                          std::shared_ptr<CacheUpdater> updater)
{
    // The message shares ownership of the updater, keeping it alive through the delay. With a
    // delay of 0 it is sent at once, yet still as a message rather than a direct call.
    SendToSelfAfter(delayMilliseconds, GetCurrentPriority(),
                    &DeferredUpdateHelper::RunDeferredUpdate, std::move(updater));
}

void CacheAdapter::RunDeferredUpdate(std::shared_ptr<CacheUpdater> updater)
{
    if (updater)
    {
        updater->ProcessUpdatesImpl(false, nullptr);
    }
}

CacheCollaborators CacheAdapter::GetCollaborators()
{
    // Each role set here points back to this one adapter, so the collaborators are usable only
    // while it lives.
    CacheCollaborators collaborators;
    collaborators.deferredUpdateHelper = this;
    collaborators.upgradeHelper = this;
    collaborators.fileNodeUpdater = this;
    collaborators.resizeHelper = this;
    collaborators.invalidationScheduler = this;
    return collaborators;
}

} // namespace BlockStore
