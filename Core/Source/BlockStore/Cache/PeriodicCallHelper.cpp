#include "BlockStore/Cache/PeriodicCallHelper.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExecuteGuarded.h"

#include <utility>

PeriodicCallHelper::PeriodicCallHelper(std::uint64_t periodSeconds, std::function<void()> function)
    : period(periodSeconds)
    , function(std::move(function))
{}

void PeriodicCallHelper::PeriodicCall()
{
    // The run may await, and the owner may discard this helper meanwhile (a disable of the cache
    // that owns it): nothing of the helper is touched after the run.
    const std::uint64_t delayMilliseconds = period * 1000;
    const std::function<void()> run = function;
    // A failing run must not end the series: the next one may well succeed.
    ExecuteSafe([&run] {
        if (run)
        {
            run();
        }
    });

    Actor& actor = *CurrentActor();
    const ActorRef self = actor.GetSelf().lock();
    const MessagePriority priority = actor.GetCurrentPriority();
    if (delayMilliseconds < 1)
    {
        CallMethodAsync(actor, priority, self, &PeriodicCallBase::PeriodicCall);
        return;
    }
    actor.SendDelayed(static_cast<std::int64_t>(delayMilliseconds), self,
                      actor.MakeCallQuery(priority, self, &PeriodicCallBase::PeriodicCall));
}
