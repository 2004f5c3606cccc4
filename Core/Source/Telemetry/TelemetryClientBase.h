#pragma once

#include "Telemetry/TelemetryRecords.h"

#include <vector>

namespace V6 {

// The telemetry client actor of a linked filespace, registered under
// TelemetryClientBase::ActorName: it publishes this node's records in the filespace's shared key
// store and reads the records any node published. Writers send their records without waiting:
// telemetry never fails the sender.
class TelemetryClientBase
{
public:
    static constexpr const char* ActorName = "TelemetryClient";

    virtual ~TelemetryClientBase() = default;

    // Writes the records under this node's id in one batch of the key store, each replacing the
    // value of the same name; writes nothing when the client was made with writing disabled.
    // Throws what the key store throws; nothing of the call is written then.
    virtual void UpdateRecords(const TelemetryRecords& records) = 0;

    // The records of the keys that exist, in the order of the keys asked for (version 3: in the
    // store's key order); a key asked for twice is answered twice. Throws what a fetch throws,
    // and AssertionFailedException for a stored key without the telemetry layout.
    virtual std::vector<TelemetryRecord> GetRecords(std::vector<TelemetryKey> keys) = 0;
};

} // namespace V6
