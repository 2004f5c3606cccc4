#pragma once

#include "FileSystem/Client/Rest/Private/SnapshotEntryPoint.h"
#include "KeyStore/SnapshotManager/SnapshotSchedule.h"
#include "Rest/HttpHandler.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <string>

// The local REST route "snapshot" of one linked filespace:
//   GET "list"                     the snapshots, needing no token
//   GET "schedule/list"            the schedules, sorted by label
//   PUT "create"                   "name" (may be absent), answers the new snapshot
//   PUT "delete"                   "id", answers nothing
//   PUT "schedule/start"           "name", "start" (optional, local time), "interval",
//                                  "retention", answers the schedule as built from the request
//   PUT "schedule/delete"          "name", answers nothing
// Every call but GET "list" needs "workspaceAccessToken", read only after every other parameter
// has been checked, so a faulty request changes nothing and names its first faulty parameter.
// Sub-paths are compared exactly; any other sub-path or verb is answered 405. The entry point's
// errors pass out unchanged; an answer is written only once the whole reply has arrived.
class SnapshotRest : public HttpHandler
{
public:
    SnapshotRest(ActorRef userSession, ActorRef telemetryClient, ActorRef snapshotManager,
                 std::unique_ptr<SyncSnapshotSchedulerClient> scheduleClient);

    // The parameter readers of "schedule/start", each throwing InvalidArgumentException with
    // the message of its rule. "retention" takes decimal digits only, at most 4294967295, and
    // not 0.
    static std::string GetScheduleLabel(const HttpParameters& parameters);
    static std::uint64_t GetScheduleStart(const HttpParameters& parameters);
    static SnapshotScheduleInterval GetScheduleInterval(const HttpParameters& parameters);
    static std::uint32_t GetScheduleRetentionChecked(const HttpParameters& parameters);

    // {"interval", "label", "retention", "start"}.
    static Poco::JSON::Object::Ptr ScheduleToJson(const SnapshotSchedule& schedule);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    SnapshotEntryPoint entryPoint;
};
