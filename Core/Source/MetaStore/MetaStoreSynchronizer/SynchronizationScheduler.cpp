#include "MetaStore/MetaStoreSynchronizer/SynchronizationScheduler.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/Common/Settings.h"

SynchronizationScheduler::SynchronizationScheduler(const Logger& logger,
                                                   ClientSynchronizerControl& target,
                                                   std::shared_ptr<Settings> parameters)
    : Logger(logger)
    , parameters(std::move(parameters))
    , target(target)
{}

void SynchronizationScheduler::Synchronize()
{
    passMutex.Lock();
    const ScopedAction unlock([this] { passMutex.Unlock(); });
    if (!syncOn)
    {
        THROW_EXCEPTION(InvalidStateException("Metadata synchronization is currently turned off"));
    }
    running = true;
    const ScopedAction endOfPass([this] {
        running = false;
        if (!syncOn)
        {
            passFinished.Set();
        }
    });
    try
    {
        target.Synchronize();
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Warning, "Synchronization failed: ", error.what());
        throw;
    }
}

void SynchronizationScheduler::SuspendSync()
{
    if (!syncOn)
    {
        return;
    }
    Log(LogLevel::Info, "Suspending sync...");
    syncOn = false;
    if (running)
    {
        target.StopSynchronization();
        if (schedulingEnabled)
        {
            passFinished.Await();
        }
    }
    Log(LogLevel::Info, "Sync suspended.");
}

void SynchronizationScheduler::ResumeSync()
{
    if (syncOn)
    {
        return;
    }
    syncOn = true;
    passFinished = ActorEvent::ForContext(TryCurrentActor(), false);
    Log(LogLevel::Info, "Sync resumed.");
    ScheduleNext();
}

SynchronizerControl::SyncStatus SynchronizationScheduler::GetSyncStatus() const
{
    return target.GetSyncStatus();
}

void SynchronizationScheduler::SynchronizeAndReschedule()
{
    scheduled = false;
    ExecuteSafe([this] { Synchronize(); });
    ScheduleNext();
}

void SynchronizationScheduler::SetSchedulingEnabled(bool enabled)
{
    schedulingEnabled = enabled;
    if (enabled)
    {
        ScheduleNext();
    }
}

void SynchronizationScheduler::ScheduleNext()
{
    if (scheduled || !schedulingEnabled || !syncOn)
    {
        return;
    }
    std::uint64_t interval = DefaultIntervalMs;
    if (parameters)
    {
        interval = parameters->Get("syncInterval", DefaultIntervalMs).convert<std::uint64_t>();
    }
    scheduled = true;
    ResumableActor* actor = CurrentActor();
    auto call = MakeMethodCall(&SyncSchedulerInternal::SynchronizeAndReschedule);
    actor->SendDelayed(static_cast<std::int64_t>(interval), actor->GetSelf().lock(),
                       std::make_unique<ExternalQuery<void>>(std::move(call)));
}
