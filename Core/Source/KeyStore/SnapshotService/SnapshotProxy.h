#pragma once

#include "MetaStore/Common/SnapshotManagerBase.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <string>

// The client's actor for the hub's snapshot service ("SnapshotService"), created as the local
// actor "SnapshotProxy": it serves SnapshotManagerBase by sending each creation, deletion and
// listing as one request, which waits at most 30 s, and answers with the list the hub returns.
// It keeps no snapshot data. It has no heartbeat source, so a lost hub connection shows as a
// time-out (unless someone calls OnHeartbeatChanged); ProxyBase reports every other failure
// (stop, an older hub, the hub's error types). Nothing is retried.
class SnapshotProxy : public ProxyBase<SnapshotManagerBase>
{
public:
    // The time limit of every request.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a request is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;

    // service: the hub service "SnapshotService". sessionTokenSource: the hub session, whose
    // token every request carries, or empty. Registers the snapshot messages with the runtime.
    SnapshotProxy(const ActorRef& service, const ActorRef& sessionTokenSource);

    // Logs "Creating snapshot..." and, after the answer, "Snapshot <id> (<name>) created." for
    // the last listed record (a warning when the hub lists none); a failure is logged at error
    // level as "Failed to create snapshot <name>: " with its report and rethrown unchanged.
    SnapshotList CreateSnapshot(const std::string& name) override;

    // Throws NotImplementedException without sending anything.
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override;

    // Logs "Starting the deletion of snapshot <id>..." and, after the answer, "Snapshot <id>
    // deleted."; a failure is logged at error level as "Failed to delete snapshot <id>: " with
    // its report and rethrown unchanged.
    SnapshotList DeleteSnapshot(std::uint32_t id) override;

    // Logs nothing; failures reach the caller unchanged.
    SnapshotList ListSnapshots() override;

    // Throws NotImplementedException without sending anything.
    SnapshotStats GetSnapshotStats() const override;

private:
    // Sends the request whose payload `fill` sets and converts the answer.
    template <typename Fill>
    SnapshotList Request(Fill fill);
};
