#pragma once

// The stand-in hub's key-id records: for every data-store record (18, 1, name) that a client
// pushes, the hub keeps the record (18, 10, key id) whose value holds the name, so that a client
// finds the data store of a key id recorded in an external file's layout. Clients write the
// data-store records only; the hub adds the key-id record to the same apply, stamped as the
// pushed records are but naming no writer, so every client, the pusher too, fetches it with them.
//
// The record follows the data-store record: written with it, moved to the new key id when the
// record is rewritten under another one (a rekey), and deleted (a tombstone the clients fetch)
// when the record is, so that a removed data store's key id names nothing and a name registered
// again never inherits the files of the store it replaced. A data-store value too short to hold
// a key id gets no key-id record; the data-store record itself is kept as pushed.

#include "MetaStore/Common/MetaStoreUpdates.h"

class MetaStore;

namespace HubTest {

// The key-id puts and tombstones that the pushed set calls for, added to `derived`.
// REQUIRES: the previous values of the pushed set are known.
void DeriveDataStoreIds(const MetaStoreUpdates& pushed, MetaStoreUpdates& derived);

} // namespace HubTest
