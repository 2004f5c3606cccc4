#pragma once

#include <vector>

class MetaStoreUpdates;

// A stage that takes part in writes. A commit makes one prepare pass over every stage and then
// one commit pass; each stage does its share and passes the sets to the next updater below.
class MetaStoreUpdater
{
public:
    virtual ~MetaStoreUpdater() = default;

    // May change the sets (fill previous values, add derived updates) before any stage commits.
    virtual void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) = 0;
    virtual void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) = 0;

    // Writes pending state down to the key store; stages pass it on unchanged.
    virtual void Flush() = 0;
};
