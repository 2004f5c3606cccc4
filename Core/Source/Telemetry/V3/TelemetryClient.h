#pragma once

#include "Telemetry/TelemetryClient.h"

#include <vector>

namespace V3 {

// The telemetry client of a filespace of version 3: writes as the version-6 client does, reads
// through the version-3 key-store interface (V3::KeyStoreUpdater on `syncStore`).
class TelemetryClient : public V6::TelemetryClient
{
public:
    using V6::TelemetryClient::TelemetryClient;

    // One FetchRanges of all the exact keys (also for none), the records in the store's key
    // order, not the order asked for.
    std::vector<V6::TelemetryRecord> GetRecords(std::vector<V6::TelemetryKey> keys) override;
};

} // namespace V3
