#pragma once

#include "Common/BasicTypes/Version.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/ClientSynchronizerParams.h"
#include "MetaStore/Common/MetaStoreSnapshotParams.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/MetaStoreHash/MetaStoreHashParams.h"

#include <memory>
#include <vector>

// What a client metadata store is built from. Made from the key store, the node id, the settings,
// the running checksum's and the synchroniser's parameters; the caller may set the snapshot
// parameters and the write-only ranges before building.
struct ClientMetaStoreParams
{
    ClientMetaStoreParams(std::shared_ptr<KeyStore> store, NodeId node,
                          std::shared_ptr<Settings> storeSettings, MetaStoreHashParams hash = {},
                          ClientSynchronizerParams synchronizer = {})
        : keyStore(std::move(store))
        , nodeId(node)
        , settings(std::move(storeSettings))
        , hashParams(std::move(hash))
        , synchronizerParams(std::move(synchronizer))
    {}

    // The byte key store under the chain; only the adapter stage touches it.
    std::shared_ptr<KeyStore> keyStore;
    // This client's node id.
    NodeId nodeId;
    // Named settings for the stages; may be empty.
    std::shared_ptr<Settings> settings;
    // The snapshot stage's parameters.
    MetaStoreSnapshotParams snapshotParams;
    // Key ranges that the cache keeps write-only.
    std::vector<TupleRange> writeOnlyRanges;
    // Opened read-only: the adapter stage's flag, and the store does not flush when it closes.
    bool readOnly = false;
    // The running checksum stage's parameters.
    MetaStoreHashParams hashParams;
    // The synchronising stage's parameters.
    ClientSynchronizerParams synchronizerParams;
};
