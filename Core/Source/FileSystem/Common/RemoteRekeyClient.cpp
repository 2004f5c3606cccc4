/*
 * Replaces a filespace's object-store key pair with a pending one left in the settings. Run reads
 * the pending, rotated and current pairs, goes on only when their combination means a rekey is
 * due, and lets DoRekey store the new pair and then rewrite the rekey settings; the outcome goes
 * to the log and to telemetry. The order inside DoRekey matters: the pending pair is cleared last,
 * so a run that fails halfway leaves it in place and a later run can finish the work.
 */
#include "FileSystem/Common/RemoteRekeyClient.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/MaskSecret.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Telemetry/TelemetryClientBase.h"

#include <exception>
#include <utility>

namespace RemoteRekeyClientLocal {

constexpr const char* RekeySection = "RemoteRekey";
constexpr const char* ConfigSection = "FilespaceConfig";
constexpr const char* RecordName = "RemoteRekey";

bool IsEmpty(const ObjectStoreCredentials& pair)
{
    return pair.accessKeyId.empty() && pair.secretKey.empty();
}

// True when exactly one half is there: an id without a secret gives false != true. Two empty
// halves are a valid "not set", not a half-set pair.
bool IsHalfSet(const ObjectStoreCredentials& pair)
{
    return pair.accessKeyId.empty() != pair.secretKey.empty();
}

// The texts of the section's settings that `assign` knows; the target's list also carries
// "System" settings, which are skipped.
template <typename Assign>
void ReadSection(const ActorRef& configManager, const char* section, Assign assign)
{
    const Config::SettingList settings =
        CallActor(0, configManager, &ConfigManagerBase::GetSettings, std::string(section));
    for (const Config::Setting& setting : settings)
    {
        if (setting.section == section)
        {
            // A setting that carries no value is passed on as an empty text, which the state check
            // treats like an absent one.
            assign(setting.name,
                   setting.value.Count() > 0 ? setting.ValueToString() : std::string());
        }
    }
}

Config::Setting RekeySetting(const char* name, const std::string& value)
{
    return Config::Setting(std::string(RekeySection) + "." + name, value);
}

} // namespace RemoteRekeyClientLocal

RemoteRekeyState GetRemoteRekeyState(const RemoteRekeyParams& params)
{
    using namespace RemoteRekeyClientLocal;
    if (IsHalfSet(params.pending) || IsHalfSet(params.rotated))
    {
        return RemoteRekeyState::Invalid;
    }
    const bool pending = !IsEmpty(params.pending);
    const bool rotated = !IsEmpty(params.rotated);
    // A rotated pair still on record blocks a new rekey, since going ahead would overwrite the old
    // keys noted there.
    if (pending && rotated)
    {
        return RemoteRekeyState::Invalid;
    }
    // Both halves of the current pair are required, even when nothing is pending; IsEmpty would
    // not do here, as it lets a pair with one missing half through.
    if (params.current.accessKeyId.empty() || params.current.secretKey.empty())
    {
        return RemoteRekeyState::Invalid;
    }
    if (pending)
    {
        return RemoteRekeyState::Pending;
    }
    return rotated ? RemoteRekeyState::Rotated : RemoteRekeyState::None;
}

RemoteRekeyClient::RemoteRekeyClient(const std::string& loggerName,
                                     FileSystemInitManager* initManager, ActorRef configManager,
                                     ActorRef synchronizer, ActorRef telemetryClient)
    : Logger(loggerName)
    , initManager(initManager)
    , configManager(std::move(configManager))
    , synchronizer(std::move(synchronizer))
    , telemetryClient(std::move(telemetryClient))
{}

bool RemoteRekeyClient::ReadParams(RemoteRekeyParams* params) const
{
    using namespace RemoteRekeyClientLocal;
    const std::string type = FileSystemInitHelper::GetObjectStoreType(configManager);
    // An Azure account key is rotated by other means.
    if (type != "s3" && type != "ram")
    {
        return false;
    }
    // Names the lambda doesn't know are ignored, and a setting that is absent leaves its field as
    // the caller passed it, which is empty for Run.
    ReadSection(configManager, RekeySection, [params](const std::string& name, std::string value) {
        if (name == "pendingAccessKeyId")
        {
            params->pending.accessKeyId = std::move(value);
        }
        else if (name == "pendingSecretKey")
        {
            params->pending.secretKey = std::move(value);
        }
        else if (name == "rotatedAccessKeyId")
        {
            params->rotated.accessKeyId = std::move(value);
        }
        else if (name == "rotatedSecretKey")
        {
            params->rotated.secretKey = std::move(value);
        }
    });
    ReadSection(configManager, ConfigSection, [params](const std::string& name, std::string value) {
        if (name == "accessKeyId")
        {
            params->current.accessKeyId = std::move(value);
        }
        else if (name == "secretKey")
        {
            params->current.secretKey = std::move(value);
        }
    });
    return true;
}

void RemoteRekeyClient::Run()
{
    // Declared outside the try block so that the handler can still report the masked keys; if
    // reading failed, they may be empty or partly filled.
    RemoteRekeyParams params;
    try
    {
        // An unsupported store type and the states None, Rotated and Invalid end the run quietly
        // here, without a log line or a telemetry record.
        if (!ReadParams(&params) || GetRemoteRekeyState(params) != RemoteRekeyState::Pending)
        {
            return;
        }
        Log(LogLevel::Notice, "Re-configuring object store with new access key ",
            MaskSecret(params.pending.accessKeyId));
        if (IsDebugConditionSet(SuspendSyncCondition))
        {
            CallActor(0, synchronizer, &SynchronizerControl::SuspendSync);
        }
        DoRekey(params);
        Log(LogLevel::Notice, "Re-configuration completed.");
    }
    catch (...)
    {
        const std::exception_ptr error = std::current_exception();
        // The log gets the detailed error text, telemetry the brief one.
        Log(LogLevel::Error,
            "Remote rekey error: ", ExceptionToString(error, "", ExceptionDetails::Detailed));
        SendTelemetry(params, ExceptionToString(error, "", ExceptionDetails::Brief));
        // Without this return, a failed run would go on to send the success record as well.
        return;
    }
    SendTelemetry(params);
}

void RemoteRekeyClient::DoRekey(const RemoteRekeyParams& params)
{
    using namespace RemoteRekeyClientLocal;
    // The pending pair is already live when an earlier start stored it and then failed to
    // rewrite these settings: the pair it replaced is gone, and writing the live pair as the
    // rotated one would have an administrator revoke the keys the filespace runs on.
    const bool alreadyLive = params.current == params.pending;
    if (!alreadyLive)
    {
        // Checked only on this path, because a run that finds the pair already live doesn't need
        // the manager.
        if (initManager == nullptr)
        {
            THROW_EXCEPTION(
                InvalidStateException("The filespace initialization manager is missing."));
        }
        // Must come before the settings are rewritten: if this throws, the pending pair is still
        // recorded and the next run starts over.
        initManager->StoreObjectStoreCredentials(params.pending);
    }
    // Sits between the two steps, so setting this condition leaves the new pair stored and still
    // pending, the situation alreadyLive handles on the next run.
    if (IsDebugConditionSet(FailBeforeRotatingCondition))
    {
        THROW_EXCEPTION(InvalidStateException("Failed to rotate"));
    }
    Config::SettingList settings = {RekeySetting("pendingAccessKeyId", std::string()),
                                    RekeySetting("pendingSecretKey", std::string())};
    if (!alreadyLive)
    {
        settings.push_back(RekeySetting("rotatedAccessKeyId", params.current.accessKeyId));
        settings.push_back(RekeySetting("rotatedSecretKey", params.current.secretKey));
    }
    // Clearing the pending pair and recording the rotated one go out in a single call. With
    // current A and pending B, the settings end as current B, rotated A and nothing pending, which
    // reads as Rotated; if B was already live, no rotated pair is written and the state becomes
    // None.
    CallActor(0, configManager, &ConfigManagerBase::SetGlobalConfig, settings,
              ConfigManagerBase::CallerKind::Internal);
}

void RemoteRekeyClient::SendTelemetry(const RemoteRekeyParams& params,
                                      const std::optional<std::string>& error)
{
    using namespace RemoteRekeyClientLocal;
    // Errors raised while building or sending the record end up as a warning, so telemetry trouble
    // doesn't turn a finished rekey into a failed one.
    ExecuteGuarded(
        [&] {
            const std::string time = FormatCurrentTime(TimeZoneMode::Utc);
            const std::string pending = MaskSecret(params.pending.accessKeyId);
            // This is the pair read before the rekey, so in a success record it names the replaced
            // key and `pending` the one now in use.
            const std::string current = MaskSecret(params.current.accessKeyId);
            V6::TelemetryRecords records;
            // An error record has a fifth element with the error text; a success record stops
            // after four.
            records[RecordName] =
                error ? MakeTuple(time, std::string("error"), pending, current, *error)
                      : MakeTuple(time, std::string("success"), pending, current);
            CallActorNoWait(0, telemetryClient, &V6::TelemetryClientBase::UpdateRecords, records);
        },
        [this](const std::string& report) {
            Log(LogLevel::Warning, "Failed to send remote rekey telemetry: ", report);
        },
        ExceptionDetails::Detailed);
}
