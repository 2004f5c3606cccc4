#pragma once

// The stand-in hub's usage statistics: the hub, not a client, keeps the filespace-wide data size
// (4, 2, 1), which every client copies into its usage figures ("app/fsSize", "fs/stats", the data
// quota) when it starts and whenever the record changes. For every global file-metadata record
// that a client pushes, the hub adds the change of the file's size (a live value's size minus the
// previous live value's, 0 for a missing or deleted one) to the kept record, in the same apply,
// stamped as the pushed records are but naming no writer, so every client, the pusher too,
// fetches it with them. A metadata value that cannot be read counts 0: refusing the apply would
// also refuse the delete that clears it away. The total never goes below 0.
//
// Only the data size is derived: the other counters (entries, used storage, external files)
// stay as they are.

#include "Common/FileSpace/FilespaceVersion.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "Support/Hub/HubLayoutOnFirstUse.h"

#include <cstdint>
#include <functional>

class MetaStore;

namespace HubTest {

// The data-size record that the pushed set calls for, added to `derived`; `kept` reads the
// hub's current data size, only when the set changes a file's size. Nothing while `layout` is
// not known yet. REQUIRES: the previous values of the pushed set are known.
void DeriveDataSize(const MetaStoreUpdates& pushed, MetaStoreUpdates& derived,
                    LayoutOnFirstUse& layout, const std::function<std::uint64_t()>& kept);

// Makes the hub's synchroniser derive the data size beside the key-id records
// (HubDataStoreIds.h), reading the kept record from the hub's store at each apply; called before
// the store's actor starts (StandInHub's set-up). Records are read in the layout of `version`
// (Unknown: the process's filespace version once it is known; until then nothing is derived).
void RegisterHubDerivedRecords(MetaStore& hubStore, FilespaceVersion version);

} // namespace HubTest
