#pragma once

#include "Common/BasicTypes/Version.h"
#include "KeyStore/Common/KeyStore.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/Common/TupleRange.h"

#include <memory>
#include <vector>

// What a client metadata store is built from.
struct ClientMetaStoreParams
{
    ClientMetaStoreParams(std::shared_ptr<KeyStore> store, NodeId node,
                          std::shared_ptr<Settings> storeSettings)
        : keyStore(std::move(store))
        , nodeId(node)
        , settings(std::move(storeSettings))
    {}

    // The byte key store under the chain; only the adapter stage touches it.
    std::shared_ptr<KeyStore> keyStore;
    // This client's node id.
    NodeId nodeId;
    // Named settings for the stages; may be empty.
    std::shared_ptr<Settings> settings;
    // Key ranges that the cache keeps write-only.
    std::vector<TupleRange> writeOnlyRanges;
    // Opened read-only: the adapter stage's flag, and the store does not flush when it closes.
    bool readOnly = false;
};
