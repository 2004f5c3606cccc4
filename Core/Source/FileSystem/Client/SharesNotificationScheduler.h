#pragma once

// Folds share-view updates into as few runs as possible. At most one run is in progress; a
// request that arrives while it is suspended (waiting on another actor) becomes the one pending
// request, and the run picks it up when it returns. A share list replaces whatever is pending,
// a full update included; a full update leaves a pending share list as it is (the list is the
// newer and more precise request). So any number of arrivals during one run cost exactly one
// further run, with the last share list, or a full update when only full updates arrived.
//
// Every pending request holds a ticket of a Barrier bound to the owning actor; AwaitScheduled
// returns once every request scheduled before it has run (or failed).
//
// Used only on the owning actor's fiber; nothing locks.

#include "Actors/Barrier.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/SharesNotificationScheduable.h"

#include <cstdint>
#include <optional>

class Actor;

class SharesNotificationScheduler
{
public:
    // REQUIRES: both outlive the scheduler.
    SharesNotificationScheduler(SharesNotificationScheduable& target, Actor* context);

    SharesNotificationScheduler(const SharesNotificationScheduler&) = delete;
    SharesNotificationScheduler& operator=(const SharesNotificationScheduler&) = delete;

    // Makes `shares` the pending request, then runs the pending requests unless a run is in
    // progress. The first exception of the target's work passes to the caller that started the
    // run once no request is pending (every ticket released); a failed request is not retried.
    void ScheduleUpdate(const ShareAccessList& shares);
    // The same with a full update, which a pending share list absorbs.
    void ScheduleFullUpdate();

    // Returns when every request scheduled so far has been processed; at once when none is
    // outstanding. Throws ActorStoppedException when the actor stops meanwhile.
    void AwaitScheduled();

    bool IsRunning() const { return running; }

private:
    enum class RequestKind
    {
        Shares = 0,
        Full = 1,
        None = 2,
    };

    void ProcessScheduledUpdates();

    bool running = false;
    RequestKind pendingKind = RequestKind::None;
    std::optional<ShareAccessList> pendingShares;
    SharesNotificationScheduable& target;
    // The ticket of the pending request.
    std::uint64_t ticket = 0;
    Barrier barrier;
};
