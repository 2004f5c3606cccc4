#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Version.h"
#include "Telemetry/TelemetryClientBase.h"

#include <vector>

namespace V6 {

// The telemetry client of a filespace of version 4 and above. Writes go to the filespace's
// shared key store (the metadata services' store, through TupleKeyStore), whose synchronisation
// carries them to the hub; reads go to the hub's key-store service (its proxy, through
// SyncStore), so that a node reads what another node published without holding it locally.
// Holds nothing beyond its construction arguments.
class TelemetryClient : public CallableActor<TelemetryClientBase>
{
public:
    // `keyStore` serves TupleKeyStore, `syncStore` SyncStore; with `writeEnabled` false every
    // UpdateRecords is a successful no-op (the client's read-only running modes).
    TelemetryClient(NodeId nodeId, ActorRef keyStore, ActorRef syncStore, bool writeEnabled);
    ~TelemetryClient() override;

    // One batch created and committed on the key store at the priority of the call, also for an
    // empty set.
    void UpdateRecords(const TelemetryRecords& records) override;

    // One fetch of the exact key per key, all started before any is awaited; only the first
    // entry of each is read.
    std::vector<TelemetryRecord> GetRecords(std::vector<TelemetryKey> keys) override;

protected:
    // The priority of the reads.
    static constexpr MessagePriority FetchPriority = 5;

    ActorRef syncStore;
    ActorRef keyStore;
    NodeId nodeId;
    bool writeEnabled;
};

} // namespace V6
