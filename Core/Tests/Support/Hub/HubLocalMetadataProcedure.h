#pragma once

// The stand-in hub's procedure "DeleteLocalMetadata" (one uint32 argument, a node id): deletes the
// node's local metadata records from the hub's authoritative store, as a client asks after it
// started again from an empty local state. The records are found through the node's local
// metadata index (FileMetadataKvHelper::MakeLocalMetadataRange); each index entry and the local
// record (2, FileId, 20, node) it names go in one commit, the other nodes' records and the global
// ones stay. Answers an empty result. Arguments that are not exactly one unsigned integer of at
// most 32 bits throw InvalidArgumentException "DeleteLocalMetadata: malformed arguments" (type 4
// at the service) and delete nothing.

#include "MetaStore/Common/MetaStoreProcControl.h"

namespace HubTest {

inline constexpr const char* DeleteLocalMetadataProcedure = "DeleteLocalMetadata";

// Registers the procedure on the hub's store; called before the store's actor starts
// (StandInHub's set-up), so that no call reaches the store without it.
void RegisterDeleteLocalMetadata(MetaStoreProcControl& hubStore);

} // namespace HubTest
