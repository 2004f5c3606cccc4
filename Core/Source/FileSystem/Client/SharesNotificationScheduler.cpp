#include "FileSystem/Client/SharesNotificationScheduler.h"

#include "Common/BasicTypes/ScopedAction.h"

#include <exception>
#include <utility>

SharesNotificationScheduler::SharesNotificationScheduler(SharesNotificationScheduable& target,
                                                         Actor* context)
    : target(target)
    , barrier(context)
{}

void SharesNotificationScheduler::ScheduleUpdate(const ShareAccessList& shares)
{
    if (pendingKind == RequestKind::None)
    {
        ticket = barrier.Acquire();
    }
    pendingKind = RequestKind::Shares;
    pendingShares = shares;
    ProcessScheduledUpdates();
}

void SharesNotificationScheduler::ScheduleFullUpdate()
{
    if (pendingKind == RequestKind::None)
    {
        ticket = barrier.Acquire();
        pendingKind = RequestKind::Full;
    }
    ProcessScheduledUpdates();
}

void SharesNotificationScheduler::AwaitScheduled()
{
    barrier.Await();
}

void SharesNotificationScheduler::ProcessScheduledUpdates()
{
    if (running)
    {
        // The run in progress takes the pending request when its current one returns.
        return;
    }
    running = true;
    const ScopedAction stopped([this] { running = false; });
    // A failure ends only its own request: one that arrived while it ran still runs, or it would
    // wait, with its waiters, for a request that may never come.
    std::exception_ptr failure;
    while (pendingKind != RequestKind::None)
    {
        const RequestKind kind = std::exchange(pendingKind, RequestKind::None);
        std::optional<ShareAccessList> shares = std::exchange(pendingShares, std::nullopt);
        // Released however the work ends: a waiter must not outlive a failed request.
        const ScopedAction release([this, taken = ticket] { barrier.Release(taken); });
        try
        {
            if (kind == RequestKind::Full)
            {
                target.ProcessFullUpdate();
            }
            else
            {
                target.ProcessUpdate(*shares);
            }
        }
        catch (...)
        {
            if (!failure)
            {
                failure = std::current_exception();
            }
        }
    }
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}
