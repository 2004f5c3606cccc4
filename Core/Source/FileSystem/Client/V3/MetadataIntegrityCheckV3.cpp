/*
 * Turns an opened persistent store into the key store the version-3 host works on, either checked
 * by checksums or wrapped in a plain adapter. The check runs inside the ConsistentKeyStore
 * constructor, which calls back into MetadataCorruptionReporter for findings and into a progress
 * callback for counts. Results leave by three ways: properties recorded in the context, log lines,
 * and an exception for low-level damage. The properties pointer is used without a null test, so
 * the caller has to set it.
 */
#include "FileSystem/Client/V3/MetadataIntegrityCheckV3.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/MetadataServicesHostKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreAdapter.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreParams.h"

#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace V3 {

namespace {

// The same logger name as the host's own, so the check's lines appear among those of the service
// that started it.
constexpr const char* LoggerName = "MetadataServicesHost";

std::uint64_t EntryCount(KeyStore& store)
{
    const KeyStoreStats stats = store.GetKeyStoreStats();
    // A store without LMDB statistics counts as 0 entries; the total serves progress reporting and
    // does not decide what is checked.
    return stats.lmdbStats ? stats.lmdbStats->entries : 0;
}

bool IsCheckDisabled(const MetadataIntegrityCheckContext& context)
{
    // A missing configuration or a missing key leaves the check on. The null test has to come
    // first, as the second operand dereferences the pointer.
    return context.configuration != nullptr &&
           context.configuration->getBool(MetadataServicesHost::DisableIntegrityCheckKey, false);
}

} // namespace

MetadataCorruptionReporter::MetadataCorruptionReporter(const MetadataIntegrityCheckContext& context)
    : Logger(LoggerName)
    , properties(context.properties)
    , telemetryRecords(context.telemetryRecords)
{}

std::string MetadataCorruptionReporter::MakeReport(KeyStoreCorruptionError kind,
                                                   const std::string& text,
                                                   V6::TelemetryRecords properties)
{
    // `properties` is a copy, so the two times enter this report and not the caller's map.
    // Existing entries with these names are replaced, which makes the times those of the report.
    properties.insert_or_assign("LocalTime", MakeTuple(FormatCurrentTime(TimeZoneMode::Local)));
    properties.insert_or_assign("UTCTime", MakeTuple(FormatCurrentTime(TimeZoneMode::Utc)));
    std::string report = text + " Error code: " + ToString(kind) + "\n";
    for (const auto& [name, value] : properties)
    {
        report += name + ": " + value.ToString() + "; ";
    }
    return report;
}

void MetadataCorruptionReporter::operator()(KeyStoreCorruptionError kind,
                                            const std::string& text) const
{
    // Recorded before the throw below, so the report is kept even when start-up fails.
    RecordTelemetryProperty(*properties, "ResetLocalIndex",
                            MakeReport(kind, text, telemetryRecords));
    if (IsEnabled(LogLevel::Error))
    {
        Log(LogLevel::Error,
            "Detected local metadata corruption caused by system failure or hard reset/shutdown! "
            "The file index, the data cache and all local settings will be lost (reset)!");
    }
    // The exception leaves through the store code that called the reporter and ends the
    // construction of the consistent store. For other kinds the call returns and the construction
    // can go on.
    if (kind == KeyStoreCorruptionError::LowLevelError)
    {
        THROW_EXCEPTION(DataCorruptedException(text));
    }
}

std::shared_ptr<ConsistentKeyStoreBase>
CreateCheckedConsistentKeyStore(std::shared_ptr<PersistentKeyStore> store, bool created,
                                const MetadataIntegrityCheckContext& context)
{
    // Only a new database may start without the identity it was written under; an existing one
    // is still opened, and the record tells support why its checks may have been against
    // nothing.
    if (!created && context.identity.nodeUuid.is_nil())
    {
        // Comes before the test for a disabled check, so it is recorded in both modes.
        RecordTelemetryProperty(*context.properties, "BadNodeConfig",
                                "Missing or corrupted node config file.");
    }
    if (IsCheckDisabled(context))
    {
        const Logger logger(LoggerName);
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Metadata integrity check is disabled! Enabling it back "
                                          "will mark the filespace as corrupted!");
        }
        // This path records no "IntegrityCheckStats", because nothing was checked.
        return std::make_shared<ConsistentKeyStoreAdapter>(std::move(store));
    }

    // Read before the check starts, because the progress display and its reporting interval both
    // need the total in advance.
    const std::uint64_t total = EntryCount(*store);
    // The consistent store reports the keys it recomputed through the progress callback only; the
    // largest count it reported is the number of keys it checked.
    auto checkedKeys = std::make_shared<std::uint64_t>(0);
    const IntegrityCheckProgress progress(total, context.startupStatus);
    ConsistentKeyStoreParams params;
    // A database made by this very open is passed as new, so that the store can tell it from an
    // existing one that should already carry its checksum.
    params.isNew = created;
    params.keyStore = store;
    params.keySpace = 0;
    params.version = context.identity.recordedVersion;
    params.corruptionCallback = MetadataCorruptionReporter(context);
    // The counter is shared because the callback is moved into the store's parameters while this
    // function still has to read the count afterwards. std::max keeps the largest value if a
    // smaller count is reported later.
    params.progress = ChecksumProgress{[checkedKeys, progress](std::uint64_t processed) {
                                           *checkedKeys = std::max(*checkedKeys, processed);
                                           progress(processed);
                                       },
                                       IntegrityCheckProgress::ReportingInterval(total)};

    // The steady clock keeps the duration right when the system time is changed during a long
    // check.
    const auto started = std::chrono::steady_clock::now();
    // The check happens in this constructor. If it throws, the statistics below are not recorded.
    auto checked = std::make_shared<ConsistentKeyStore>(std::move(params));
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
    RecordTelemetryProperty(*context.properties, "IntegrityCheckStats",
                            "duration: " + std::to_string(durationMs) +
                                "ms; checked keys: " + std::to_string(*checkedKeys));
    return checked;
}

} // namespace V3
