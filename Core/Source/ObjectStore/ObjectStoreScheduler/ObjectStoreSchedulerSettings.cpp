#include "Actors/MethodCallMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/ThresholdLogger.h"
#include "Common/Tuple/TupleElement.h"
#include "Common/Utils/MaskSecret.h"
#include "ObjectStore/ObjectStoreScheduler/ClientObjectStoreSettings.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ObjectStoreSchedulerSettingsLocal {

// The value of the first entry of that key, if any.
const std::string* FindParam(const ConnectionParams& params, const std::string& key)
{
    for (const auto& [name, value] : params)
    {
        if (name == key)
        {
            return &value;
        }
    }
    return nullptr;
}

// One field of the reconfiguration line and the keys whose pairs set it.
struct LoggedField
{
    const char* label;
    std::vector<const char*> keys;
};

// The value the store takes for the field: that of the field's last pair, whichever of its keys
// it has, as ObjectStoreSettings::Parse reads them. The settings hand the credentials on as
// "accessKeyId" and "secretKey", a store reports them under both names.
const std::string* FindField(const ConnectionParams& params, const LoggedField& field)
{
    const std::string* found = nullptr;
    for (const auto& [name, value] : params)
    {
        if (std::find(field.keys.begin(), field.keys.end(), name) != field.keys.end())
        {
            found = &value;
        }
    }
    return found;
}

// One field of the reconfiguration line: the label, the value shown, and a marker when the new
// parameters change it.
void WriteField(std::ostringstream& line, const ConnectionParams& oldParams,
                const ConnectionParams& newParams, const LoggedField& field)
{
    const std::string* oldValue = FindField(oldParams, field);
    const std::string* newValue = FindField(newParams, field);
    const std::string before = oldValue != nullptr ? *oldValue : std::string();
    const bool changed = newValue != nullptr && *newValue != before;
    const std::string& value = changed ? *newValue : before;
    const std::string label = field.label;
    line << label << '(';
    if (label == "serverSecretKey")
    {
        line << "xxx";
    }
    else if (label == "serverAccessKeyId")
    {
        line << MaskSecret(value);
    }
    else
    {
        line << value;
    }
    line << (changed ? ") ***changed***" : ")");
}

} // namespace ObjectStoreSchedulerSettingsLocal

// Settings ---------------------------------------------------------------------------------------

void ObjectStoreScheduler::Reconfigure(const Config::SettingList& settings)
{
    std::optional<std::uint32_t> downloads;
    std::optional<std::uint32_t> uploads;
    for (const Config::Setting& setting : settings)
    {
        if (setting.section != SettingsSection)
        {
            continue;
        }
        if (setting.name == "MaxDownloadConns")
        {
            downloads = setting.AsUint32();
        }
        else if (setting.name == "MaxUploadConns")
        {
            uploads = setting.AsUint32();
        }
        else if (setting.name == "MaxDownloadRate")
        {
            SetRateLimit("Download", *getThrottler, setting.AsUint64());
        }
        else if (setting.name == "MaxUploadRate")
        {
            SetRateLimit("Upload", *putThrottler, setting.AsUint64());
        }
        else if (setting.name == "RetryTimeout")
        {
            retryStrategy.SetMaxRetryTime(static_cast<std::uint64_t>(setting.AsUint32()) * 1000);
        }
        else
        {
            ApplyLatencySetting(setting);
        }
    }
    if (downloads || uploads)
    {
        ChangeConcurrency(
            ObjectStoreConcurrency{downloads.value_or(getCongestion->GetMaxRequests()),
                                   uploads.value_or(putCongestion->GetMaxRequests())});
    }
}

Config::EffectiveConfigMap ObjectStoreScheduler::GetEffectiveConfig() const
{
    Config::EffectiveConfigMap config;
    if (!getThrottler || !putThrottler)
    {
        return config;
    }
    Config::AddSetting(config, SettingsSection, "MaxDownloadConns",
                       TupleElement::FromUInt32(getThrottler->GetMaxInFlight()), std::nullopt);
    Config::AddSetting(config, SettingsSection, "MaxUploadConns",
                       TupleElement::FromUInt32(putThrottler->GetMaxInFlight()), std::nullopt);
    Config::AddSetting(config, SettingsSection, "MaxDownloadRate",
                       TupleElement::FromUInt64(getThrottler->GetRate()), "unlimited");
    Config::AddSetting(config, SettingsSection, "MaxUploadRate",
                       TupleElement::FromUInt64(putThrottler->GetRate()), "unlimited");
    return config;
}

Config::ConfigApplyStatusList ObjectStoreScheduler::GetConfigStatus() const
{
    return {};
}

void ObjectStoreScheduler::SetRateLimit(const char* direction, Throttler& throttler,
                                        std::uint64_t rate)
{
    throttler.SetRate(rate);
    // A limit is worth a warning: it slows every transfer of that direction down.
    const LogLevel level = rate == Config::UnlimitedRate ? LogLevel::Info : LogLevel::Warning;
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(level))
    {
        logger.Log(level, direction, " rate limit set to ", Config::FormatRate(rate));
    }
}

// Limits -----------------------------------------------------------------------------------------

void ObjectStoreScheduler::ChangeConcurrency(const ObjectStoreConcurrency& concurrency)
{
    ObjectStoreSchedulerConfig downloads;
    downloads.maxRequests = concurrency.downloadConnections;
    SetGetLimiterConfig(downloads);
    ObjectStoreSchedulerConfig uploads;
    uploads.maxRequests = concurrency.uploadConnections;
    SetPutLimiterConfig(uploads);
    AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::ChangeConcurrency,
              concurrency);
    SendToSelf(&ObjectStoreSchedulerBase::CheckConnectionState);
}

void ObjectStoreScheduler::SetGetLimiterConfig(ObjectStoreSchedulerConfig config)
{
    SetLimiter("GET", *getCongestion, *getThrottler, getWindowHandlers, config);
}

void ObjectStoreScheduler::SetPutLimiterConfig(ObjectStoreSchedulerConfig config)
{
    SetLimiter("PUT", *putCongestion, *putThrottler, putWindowHandlers, config);
}

void ObjectStoreScheduler::SetLimiter(const char* name, CongestionControl& congestion,
                                      Throttler& throttler,
                                      const EventHandlers<std::uint32_t>& handlers,
                                      const ObjectStoreSchedulerConfig& config)
{
    SetLimiterConfig(name, congestion, config);
    const std::uint32_t window = congestion.GetWindow();
    throttler.SetMaxInFlight(window);
    if (connectionState != Lost)
    {
        handlers.Notify(window);
    }
}

void ObjectStoreScheduler::SetLimiterConfig(const char* name, CongestionControl& congestion,
                                            const ObjectStoreSchedulerConfig& config)
{
    const bool newStrategy = config.increaseAddend && config.decreaseFactor;
    // Values that would push the window out of its range are refused before the maximum
    // changes: once out of range the window can no longer be read, and every later outcome of
    // that kind would fail.
    if (newStrategy)
    {
        AIMDStrategy::CheckValues(*config.increaseAddend, *config.decreaseFactor);
    }
    const Logger& logger = GetLogger();
    if (config.maxRequests)
    {
        congestion.SetMaxRequests(*config.maxRequests);
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Max backend ", name, " requests set to ",
                       *config.maxRequests);
        }
    }
    if (!newStrategy)
    {
        return;
    }
    if (!aimdEnabled)
    {
        THROW_EXCEPTION(InvalidArgumentException("Congestion control strategy is not AIMD"));
    }
    congestion.SetStrategy(
        std::make_unique<AIMDStrategy>(*config.increaseAddend, *config.decreaseFactor));
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "New congestion control for ", name, " requests:");
        logger.Log(LogLevel::Info, "Window increase addend = ", *config.increaseAddend);
        logger.Log(LogLevel::Info, "Window decrease factor = ", *config.decreaseFactor);
    }
}

void ObjectStoreScheduler::SetMaxRetryTime(std::uint64_t milliseconds)
{
    retryStrategy.SetMaxRetryTime(milliseconds);
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "New maximum retry time set to ", milliseconds, "ms.");
    }
}

// Connection parameters --------------------------------------------------------------------------

void ObjectStoreScheduler::Reconfigure(const ConnectionParams& params)
{
    using ObjectStoreSchedulerSettingsLocal::FindParam;
    // Reports of operations started before this change must not switch proxies.
    ++configGeneration;
    ConnectionParams oldParams =
        AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::GetConnectionParams);
    oldParams.emplace_back("bucketName", bucketName);
    if (const std::string* newBucket = FindParam(params, "bucketName"))
    {
        bucketName = *newBucket;
    }
    AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::Reconfigure, params);
    SendToSelf(&ObjectStoreSchedulerBase::CheckConnectionState);

    const Logger& logger = GetLogger();
    if (!logger.IsEnabled(LogLevel::Info))
    {
        return;
    }
    std::ostringstream line;
    line << "ObjectStore has been reconfigured to: ";
    const char* separator = "";
    const ObjectStoreSchedulerSettingsLocal::LoggedField fields[] = {
        {"provider", {"provider"}},
        {"region", {"region"}},
        {"bucketName", {"bucketName"}},
        {"serverAccessKeyId", {"accessKeyId", "serverAccessKeyId"}},
        {"serverSecretKey", {"secretKey", "serverSecretKey"}},
    };
    for (const ObjectStoreSchedulerSettingsLocal::LoggedField& field : fields)
    {
        line << separator;
        ObjectStoreSchedulerSettingsLocal::WriteField(line, oldParams, params, field);
        separator = ", ";
    }
    logger.Log(LogLevel::Info, line.str());
}

// Latency alerts ---------------------------------------------------------------------------------

void ObjectStoreScheduler::ConfigureLatencyAlerts(const Config::SettingList& settings)
{
    const auto value = [&settings](const char* name) -> std::int64_t {
        return Config::GetObjectSchedulerSetting(settings, name).AsUint32();
    };
    // Taken as they are: the settings keep their own order when changed one at a time.
    getLatencyLogger->thresholds[1] = value("GetLatencyLowAlert");
    getLatencyLogger->thresholds[2] = value("GetLatencyMediumAlert");
    getLatencyLogger->thresholds[3] = value("GetLatencyHighAlert");
    putLatencyLogger->thresholds[1] = value("PutLatencyLowAlert");
    putLatencyLogger->thresholds[2] = value("PutLatencyMediumAlert");
    putLatencyLogger->thresholds[3] = value("PutLatencyHighAlert");
    getLatencyLogger->Reset();
    putLatencyLogger->Reset();
    getLatencyLogger->SetTexts("GET request latency went above %dms!",
                               "GET request latency dropped below %dms.");
    putLatencyLogger->SetTexts("PUT request latency went above %dms!",
                               "PUT request latency dropped below %dms.");
}

bool ObjectStoreScheduler::ApplyLatencySetting(const Config::Setting& setting)
{
    using Setter = void (ThresholdGauge::*)(std::int64_t);
    struct Alert
    {
        const char* name;
        ThresholdLogger* logger;
        Setter setter;
    };
    const Alert alerts[] = {
        {"GetLatencyLowAlert", getLatencyLogger.get(), &ThresholdGauge::SetLowThreshold},
        {"GetLatencyMediumAlert", getLatencyLogger.get(), &ThresholdGauge::SetMediumThreshold},
        {"GetLatencyHighAlert", getLatencyLogger.get(), &ThresholdGauge::SetHighThreshold},
        {"PutLatencyLowAlert", putLatencyLogger.get(), &ThresholdGauge::SetLowThreshold},
        {"PutLatencyMediumAlert", putLatencyLogger.get(), &ThresholdGauge::SetMediumThreshold},
        {"PutLatencyHighAlert", putLatencyLogger.get(), &ThresholdGauge::SetHighThreshold},
    };
    for (const Alert& alert : alerts)
    {
        if (setting.name == alert.name)
        {
            // Each setter keeps low <= medium <= high and resets the alert's window.
            (alert.logger->*alert.setter)(setting.AsUint32());
            return true;
        }
    }
    return false;
}
