#pragma once

// The local metadata database of a version-3 filespace under its integrity check: the opened
// persistent store becomes the checksum-guarded consistent key store (or, with the check switched
// off by the process setting "disableMetadataIntegrityCheck", a plain adapter), and what the check
// finds becomes start-up progress, diagnostic properties, log lines and, for low-level damage, a
// start-up failure. Moving a damaged state folder aside is the start-up guard's work; this only
// reports the damage and decides whether start-up fails.
//
//     auto store = CreatePersistentStore();
//     const bool created = OpenPersistentStore(*store);
//     keyStore = V3::CreateCheckedConsistentKeyStore(std::move(store), created, context);
//
// Runs on the thread that links the filespace; the callbacks run on it too, during the
// consistent key store's construction. No lock is taken.

#include "Common/Log/Logger.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "KeyStore/Common/KeyStoreCorruptionError.h"
#include "KeyStore/Common/PersistentKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "Node/Node.h"
#include "Telemetry/TelemetryRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Poco::Util {
class AbstractConfiguration;
} // namespace Poco::Util

namespace V3 {

// What the check reads of its host and of the filespace client; every pointer must outlive the
// returned store's construction, and the properties the reporter as well.
struct MetadataIntegrityCheckContext
{
    // The layered process configuration; null reads as the check switched on.
    const Poco::Util::AbstractConfiguration* configuration = nullptr;
    // The node's identity: a nil UUID on an existing database means a missing or damaged node
    // file; its recorded version tells the consistent store whether a checksum must exist.
    NodeIdentity identity;
    // Start-up progress to the user (status 0 while starting).
    std::function<void(std::uint8_t status, const std::string& text)> startupStatus;
    // The filespace client's diagnostic property record; not null.
    TelemetryProperties* properties = nullptr;
    // The filespace client's telemetry property map, copied into every corruption report.
    V6::TelemetryRecords telemetryRecords;
};

// Tells the filespace of one finding of the consistent key store: records the report
// ("<text> Error code: <name>\n" followed by "<name>: <tuple text>; " for every telemetry
// property and the current "LocalTime" and "UTCTime") as "ResetLocalIndex" (the first report of
// a link stays), logs the corruption at error level, and throws DataCorruptedException with the
// text for a low-level error. Checksum findings return: the store goes on with a recomputed
// checksum.
class MetadataCorruptionReporter : private Logger
{
public:
    explicit MetadataCorruptionReporter(const MetadataIntegrityCheckContext& context);

    void operator()(KeyStoreCorruptionError kind, const std::string& text) const;

    static std::string MakeReport(KeyStoreCorruptionError kind, const std::string& text,
                                  V6::TelemetryRecords properties);

private:
    TelemetryProperties* properties;
    V6::TelemetryRecords telemetryRecords;
};

// Opens the consistent key store over the opened persistent store. `created`: the open made a
// new database. An existing database with a nil node UUID records "BadNodeConfig" and goes on.
// With the check switched off it logs a warning and returns an adapter that keeps no checksum;
// otherwise the check reports its progress every entries / 200 keys (at least every key) and
// records "IntegrityCheckStats" ("duration: <ms>ms; checked keys: <n>", the keys recomputed
// after an unclean close, 0 after a clean one). Throws DataCorruptedException for low-level
// damage, and what the store throws otherwise.
std::shared_ptr<ConsistentKeyStoreBase>
CreateCheckedConsistentKeyStore(std::shared_ptr<PersistentKeyStore> store, bool created,
                                const MetadataIntegrityCheckContext& context);

} // namespace V3
