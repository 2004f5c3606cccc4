#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/Mutex.h"
#include "Common/Log/Logger.h"
#include "MetaStore/Common/SyncSchedulerInternal.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <cstdint>
#include <memory>

class ClientSynchronizerControl;
class Settings;

// Repeats the client store's synchronisation passes on a timer: after each scheduled pass the
// next is planned "syncInterval" milliseconds later (1000 by default), while synchronisation is
// on and the hub connection is up. Passes never overlap: manual and scheduled ones queue on one
// actor mutex. Synchronisation starts off.
//
// Lives in the client metadata store actor, which creates it on its own task (the mutex and the
// event are bound to it), serves SyncSchedulerInternal by calling SynchronizeAndReschedule and
// reports the connection through SetSchedulingEnabled. Not thread-safe.
class SynchronizationScheduler : public Logger,
                                 public SynchronizerControl,
                                 public SyncSchedulerInternal
{
public:
    static constexpr std::uint64_t DefaultIntervalMs = 1000;

    // The target must outlive the scheduler; the parameter source may be null.
    SynchronizationScheduler(const Logger& logger, ClientSynchronizerControl& target,
                             std::shared_ptr<Settings> parameters);

    // One pass now. Throws InvalidStateException "Metadata synchronization is currently turned
    // off" while off, and what the pass throws (logged as "Synchronization failed: ").
    void Synchronize() override;
    // Turns synchronisation off; a running pass is asked to stop and, with the connection up,
    // awaited.
    void SuspendSync() override;
    // Turns synchronisation on and plans a pass.
    void ResumeSync() override;
    SyncStatus GetSyncStatus() const override;
    void SynchronizeAndReschedule() override;
    void SetSchedulingEnabled(bool enabled);

private:
    void ScheduleNext();

    std::shared_ptr<Settings> parameters;
    ClientSynchronizerControl& target;
    bool syncOn = false;
    bool running = false;
    ActorEvent passFinished;
    Mutex passMutex;
    bool scheduled = false;
    bool schedulingEnabled = false;
};
