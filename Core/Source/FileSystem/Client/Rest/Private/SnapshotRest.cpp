/*
 * Maps REST requests to SnapshotEntryPoint calls and writes the results as JSON. HttpPut first
 * turns the query parameters into typed values, so one that fails to parse stops the request
 * before the entry point is reached. The proof of rights is built from the same parameters by
 * MakeWorkspaceTokenAuthorization. The GetSchedule functions each supply one field of a new
 * schedule, and all but the start time pass through SnapshotSchedulesValidator.
 */
#include "FileSystem/Client/Rest/Private/SnapshotRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/SnapshotManager/SnapshotRestUtils.h"
#include "KeyStore/SnapshotManager/SnapshotSchedulesValidator.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

constexpr unsigned ListIndentation = 4;

// Snapshot names and schedule labels share the "name" parameter; only a snapshot being created may
// leave it out.
std::string GetName(const HttpParameters& parameters, bool required)
{
    return GetParameterValue(parameters, "name", required);
}

} // namespace

SnapshotRest::SnapshotRest(ActorRef userSession, ActorRef telemetryClient, ActorRef snapshotManager,
                           std::unique_ptr<SyncSnapshotSchedulerClient> scheduleClient)
    : entryPoint(std::move(userSession), std::move(telemetryClient), std::move(snapshotManager),
                 std::move(scheduleClient))
{}

std::string SnapshotRest::GetScheduleLabel(const HttpParameters& parameters)
{
    std::string label = GetName(parameters, true);
    SnapshotSchedulesValidator::ValidateLabel(label);
    return label;
}

// Gives whole seconds since the clock's epoch. Without a "start" the current time is used, and
// duration_cast cuts the fraction: 1.9 s becomes 1.
std::uint64_t SnapshotRest::GetScheduleStart(const HttpParameters& parameters)
{
    const std::string start = GetParameterValue(parameters, "start", false);
    if (start.empty())
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    return SnapshotSchedule::StartTimeToSeconds(start, true);
}

SnapshotScheduleInterval SnapshotRest::GetScheduleInterval(const HttpParameters& parameters)
{
    const SnapshotScheduleInterval interval =
        SnapshotScheduleInterval::FromString(GetParameterValue(parameters, "interval", true));
    SnapshotSchedulesValidator::ValidateInterval(interval);
    return interval;
}

std::uint32_t SnapshotRest::GetScheduleRetentionChecked(const HttpParameters& parameters)
{
    const std::string text = GetParameterValue(parameters, "retention", true);
    // The converter would take "-1" as 4294967295: only plain digits reach it.
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint32_t retention = 0;
    // try_lexical_convert refuses what the digit test lets through: an empty text, for which
    // all_of is true, and a value over 32 bits such as "4294967296". "007" passes both and gives
    // 7.
    if (!digitsOnly || !boost::conversion::try_lexical_convert(text, retention))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid 'retention' format!"));
    }
    SnapshotSchedulesValidator::ValidateRetention(retention);
    return retention;
}

// Shared by the listing and the reply to a new schedule, so both show a schedule in the same form.
Poco::JSON::Object::Ptr SnapshotRest::ScheduleToJson(const SnapshotSchedule& schedule)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(false);
    object->set("interval", SnapshotScheduleInterval::ToString(schedule.interval));
    object->set("label", schedule.label);
    object->set("retention", schedule.retention);
    object->set("start", schedule.start);
    return object;
}

void SnapshotRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    if (path == "list")
    {
        // This listing needs no proof, so the parameters are not looked at.
        SnapshotListToJson(entryPoint.ListSnapshots())->stringify(*reply, ListIndentation);
    }
    else if (path == "schedule/list")
    {
        // The list is complete before anything is written, so a refused proof leaves the reply
        // empty.
        const std::vector<SnapshotSchedule> schedules =
            entryPoint.ListSchedules(MakeWorkspaceTokenAuthorization(parameters));
        Poco::JSON::Array array;
        for (const SnapshotSchedule& schedule : schedules)
        {
            array.add(ScheduleToJson(schedule));
        }
        array.stringify(*reply, ListIndentation);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void SnapshotRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    if (path == "create")
    {
        const std::string name = GetName(parameters, false);
        const SnapshotList snapshots =
            entryPoint.CreateSnapshot(MakeWorkspaceTokenAuthorization(parameters), name);
        // The service's reply ends with the new snapshot; without one there is nothing true to
        // answer, though the snapshot may well exist.
        if (snapshots.empty())
        {
            THROW_EXCEPTION(InternalErrorException(
                "The snapshot service answered the creation without any snapshot."));
        }
        // No indentation is passed, so this object comes out compact, unlike the other replies.
        SnapshotInfoToJson(snapshots.back())->stringify(*reply);
    }
    else if (path == "delete")
    {
        // Parsed before the deletion is asked for, so a malformed id deletes nothing. The list
        // that DeleteSnapshot returns is dropped and the reply stays empty.
        const std::uint32_t id = ParseSnapshotId(GetParameterValue(parameters, "id", true));
        entryPoint.DeleteSnapshot(MakeWorkspaceTokenAuthorization(parameters), id);
    }
    else if (path == "schedule/start")
    {
        // All four fields are read before CreateSchedule is called; the first bad one, in this
        // order, decides the error.
        SnapshotSchedule schedule;
        schedule.label = GetScheduleLabel(parameters);
        schedule.start = GetScheduleStart(parameters);
        schedule.interval = GetScheduleInterval(parameters);
        schedule.retention = GetScheduleRetentionChecked(parameters);
        entryPoint.CreateSchedule(MakeWorkspaceTokenAuthorization(parameters), schedule);
        // Echoes the schedule as sent, not one read back from the service. It tells the caller
        // which start time was filled in when "start" was left out.
        ScheduleToJson(schedule)->stringify(*reply, ListIndentation);
    }
    else if (path == "schedule/delete")
    {
        // ValidateLabel is applied to new schedules only; here the label goes to the client as
        // given.
        const std::string label = GetName(parameters, true);
        entryPoint.DeleteSchedule(MakeWorkspaceTokenAuthorization(parameters), label);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}
