/*
 * Runs snapshot and schedule operations for callers outside the actors. RunAuthorized is the
 * common path: it checks the proof, does the work and records the event, in that order, and an
 * exception in one step skips the rest. Snapshot calls go to the snapshot manager actor, schedule
 * calls to the schedule client. ListSnapshots alone bypasses RunAuthorized.
 */
#include "FileSystem/Client/Rest/Private/SnapshotEntryPoint.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/SnapshotManagerBase.h"

#include <type_traits>
#include <utility>

SnapshotEntryPoint::SnapshotEntryPoint(ActorRef userSession, ActorRef telemetryClient,
                                       ActorRef snapshotManager,
                                       std::unique_ptr<SyncSnapshotSchedulerClient> scheduleClient,
                                       std::chrono::milliseconds answerLimit)
    : context{std::move(userSession), std::move(telemetryClient), answerLimit}
    , snapshotManager(std::move(snapshotManager))
    , scheduleClient(std::move(scheduleClient))
    , answerLimit(answerLimit)
{
    // The test needs `this->`: the plain name is the constructor's parameter, which has been moved
    // from and is null by now, so testing it would throw for every client.
    if (!this->scheduleClient)
    {
        THROW_EXCEPTION(InvalidArgumentException("No schedule client given."));
    }
}

// The return type is deduced, so this definition has to stay above the methods that call it.
template <typename Work>
auto SnapshotEntryPoint::RunAuthorized(const AuthorizationParams& authorization,
                                       const std::optional<OperationEvent>& event, Work work) const
{
    CheckAuthorization(context, authorization);
    // A void result cannot be stored in a variable, so that case needs its own branch. In the
    // other, the result is held while the event is recorded, and then returned.
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>)
    {
        work();
        RecordOperationTelemetry(context, event);
    }
    else
    {
        auto result = work();
        RecordOperationTelemetry(context, event);
        return result;
    }
}

SnapshotList SnapshotEntryPoint::ListSnapshots() const
{
    return AwaitAnswerWithin(answerLimit, 0, snapshotManager, &SnapshotManagerBase::ListSnapshots);
}

std::vector<SnapshotSchedule>
SnapshotEntryPoint::ListSchedules(const AuthorizationParams& authorization) const
{
    // nullopt means there is no event to report; the proof is still checked.
    return RunAuthorized(authorization, std::nullopt,
                         [this] { return scheduleClient->List(answerLimit); });
}

SnapshotList SnapshotEntryPoint::CreateSnapshot(const AuthorizationParams& authorization,
                                                const std::string& name) const
{
    // The lambda may capture `name` by reference because RunAuthorized runs it before returning.
    return RunAuthorized(authorization, OperationEvent{"CreateSnapshot", MakeTuple(name)},
                         [this, &name] {
                             return ExternalQuery<>::AwaitCall(
                                 0, snapshotManager, &SnapshotManagerBase::CreateSnapshot, name);
                         });
}

SnapshotList SnapshotEntryPoint::DeleteSnapshot(const AuthorizationParams& authorization,
                                                std::uint32_t snapshotId) const
{
    return RunAuthorized(
        authorization, OperationEvent{"DeleteSnapshot", MakeTuple(snapshotId)}, [this, snapshotId] {
            return ExternalQuery<>::AwaitCall(0, snapshotManager,
                                              &SnapshotManagerBase::DeleteSnapshot, snapshotId);
        });
}

void SnapshotEntryPoint::CreateSchedule(const AuthorizationParams& authorization,
                                        const SnapshotSchedule& schedule) const
{
    const OperationEvent event{"CreateSnapshotSchedule",
                               MakeTuple(schedule.label, schedule.start,
                                         SnapshotScheduleInterval::ToString(schedule.interval),
                                         schedule.retention)};
    RunAuthorized(authorization, event, [this, &schedule] { scheduleClient->Create(schedule); });
}

void SnapshotEntryPoint::DeleteSchedule(const AuthorizationParams& authorization,
                                        const std::string& label) const
{
    // The label is both the event's argument and the key by which the client deletes the schedule.
    RunAuthorized(authorization, OperationEvent{"DeleteSnapshotSchedule", MakeTuple(label)},
                  [this, &label] { scheduleClient->Delete(label); });
}
