#pragma once

#include "MetaStore/MetaStore/MetaStoreVersion.h"

class MetaStoreSynchronizerTime;

// The version stage of a client, whose store caches the hub's metadata. Besides what
// MetaStoreVersion does: its time never starts behind the synchroniser's time (this node's time
// up to which the hub holds its changes); tombstones arriving with remote times delete the local
// record instead of being kept; and values from the hub keep their mTime only while it marks a
// change of this node that the hub does not hold yet.
//
// Needs a stage offering MetaStoreSynchronizerTime below it; without one the synchroniser's time
// counts as the zero version (node 0, counter 0). Always writable.
class ClientMetaStoreVersion : public MetaStoreVersion
{
public:
    ClientMetaStoreVersion(const Logger& parent, NodeId node);

    // The base's Init, then finds the synchroniser's time below.
    void Init() override;

protected:
    // Local sets as the base; remote sets are pruned (PruneRemoteUpdates).
    void FinalizeUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // The base's LoadModTime, then the synchroniser's time when it is later.
    void LoadModTime() override;

private:
    Version SynchronizedTime() const;
    void PruneRemoteUpdates(MetaStoreUpdates& updates);

    MetaStoreSynchronizerTime* synchronizerTime = nullptr;
};
