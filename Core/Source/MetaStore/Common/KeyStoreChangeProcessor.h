#pragma once

#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

#include <memory>

// Processes one batch of committed remote updates of the metadata store. The file system sends
// each batch to itself through this interface, one batch at a time, so that the batch runs as a
// message of its own and never inside the store's call that delivered it.
class KeyStoreChangeProcessor
{
public:
    virtual ~KeyStoreChangeProcessor() = default;

    // The batch, in commit order; owned by the call.
    virtual void ProcessChanges(std::unique_ptr<MetaStoreTransaction> changes) = 0;
};
