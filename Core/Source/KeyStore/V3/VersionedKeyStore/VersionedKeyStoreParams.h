#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace V3 {

// How a versioned key store is built. The metadata services host of a filespace passes its node
// id, gcKind 1 and the prefixes of its key layout; the in-memory filespace passes node id 0,
// gcKind 1 and rejectUnresolvedConflicts 1.
struct VersionedKeyStoreParams
{
    // The underlying store; shared with its creator.
    std::shared_ptr<ConsistentKeyStoreBase> keyStore;
    // This node's id; 0 marks the authoritative store (an in-memory filespace without a hub),
    // which keeps every node's entry of the sync time and repairs duplicate records.
    std::uint32_t nodeId = 0;
    // 0 no garbage collector, 1 the client collector, 2 the hub collector; any other value none.
    std::int32_t gcKind = 0;
    // 1: a conflict that no registered strategy resolves fails instead of going to the default
    // resolver.
    std::int32_t rejectUnresolvedConflicts = 0;
    // Handed unchanged to the hub collector: a HubMetadataGCContext or null.
    void* hubGcContext = nullptr;
    // Prefixes of raw record keys that a fetch of updates skips unless the caller asks for them.
    std::vector<Tuple> optionalKeyPrefixes;
    // Prefixes of raw record keys that a fetch skips when the alternate list is not asked for.
    std::vector<Tuple> skippedKeyPrefixes;
    // Prefixes of raw record keys that a fetch skips when the alternate list is asked for.
    std::vector<Tuple> skippedKeyPrefixesAlt;
    // Operations gathered before an apply commits a batch of the underlying store; 0 means 256.
    std::uint32_t maxApplyBatchOps = 0;
    // User-key prefix of the data garbage-collection markers that the client collector removes.
    Tuple gcMarkerPrefix;
    // Handed to every write batch: a put merges its value element by element into the previous.
    bool mergeValues = false;
    // Time budget in milliseconds of the update iterator of each fetch; 0 means none.
    std::uint64_t fetchTimeThresholdMs = 0;
};

} // namespace V3
