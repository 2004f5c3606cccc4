#pragma once

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "FileSystem/Auth/AuthorizationParams.h"
#include "KeyStore/SnapshotManager/SnapshotSchedule.h"
#include "KeyStore/SnapshotManager/SyncSnapshotSchedulerClient.h"
#include "MetaStore/Common/SnapshotInfo.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The administrative front of one linked filespace's snapshots and snapshot schedules, for threads
// outside the actor system (the REST threads). Every operation but ListSnapshots first has the
// user session accept its proof of administrator rights; a refusal is thrown unchanged and
// nothing is done or reported. After a successful change the operation's telemetry event is
// recorded: "CreateSnapshot" (name), "DeleteSnapshot" (uint32 id), "CreateSnapshotSchedule"
// (label, uint64 start, interval text, uint32 retention), "DeleteSnapshotSchedule" (label). A
// failed operation reports nothing; errors of the services pass through unchanged.
//
// Each call blocks its thread until the actors answer. The reads wait at most the answer limit:
// the snapshot listing, the schedule listing, the user session's check of the proof and its
// user name for the telemetry record. A change waits without one, since a time-out would report
// as failed a change that then happens. Holds no mutable state of its own, but the schedule
// client serves one caller at a time: the owning handler serialises its requests.
class SnapshotEntryPoint
{
public:
    // userSession serves Auth::UserSession and Auth::SessionInfoProvider; telemetryClient
    // V6::TelemetryClientBase; snapshotManager SnapshotManagerBase. A read of those above that
    // gets no answer within `answerLimit` fails with the time-out error naming the actor (the
    // telemetry record's user name is only logged: the change has been made by then).
    SnapshotEntryPoint(ActorRef userSession, ActorRef telemetryClient, ActorRef snapshotManager,
                       std::unique_ptr<SyncSnapshotSchedulerClient> scheduleClient,
                       std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);

    // The snapshot service's list as it arrives; needs no proof.
    SnapshotList ListSnapshots() const;
    // Reports no event.
    std::vector<SnapshotSchedule> ListSchedules(const AuthorizationParams& authorization) const;
    // The snapshot service's list after the creation; the name may be empty.
    SnapshotList CreateSnapshot(const AuthorizationParams& authorization,
                                const std::string& name) const;
    SnapshotList DeleteSnapshot(const AuthorizationParams& authorization,
                                std::uint32_t snapshotId) const;
    void CreateSchedule(const AuthorizationParams& authorization,
                        const SnapshotSchedule& schedule) const;
    void DeleteSchedule(const AuthorizationParams& authorization, const std::string& label) const;

private:
    // Checks the proof, runs the work and, when it returns, records the event.
    template <typename Work>
    auto RunAuthorized(const AuthorizationParams& authorization,
                       const std::optional<OperationEvent>& event, Work work) const;

    AuthorizationContext context;
    ActorRef snapshotManager;
    std::unique_ptr<SyncSnapshotSchedulerClient> scheduleClient;
    const std::chrono::milliseconds answerLimit;
};
