#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/ConflictResolutionPolicy.h"
#include "MetaStore/Common/ConflictedKeyPair.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <vector>

// A stage that decides what to apply when a remote transaction conflicts with a local one.
class MetaStoreConflictResolver
{
public:
    virtual ~MetaStoreConflictResolver() = default;

    // Judges the pairs; for the real conflicts appends the update sets that resolve them to
    // `out` and returns true. Returns false, appending nothing, when no pair really conflicts.
    virtual bool Resolve(std::vector<ConflictedKeyPair>&& conflicts,
                         std::vector<BoxedKeyValue>&& ours, std::vector<BoxedKeyValue>&& theirs,
                         ConflictResolutionPolicy policy, std::vector<MetaStoreUpdates>* out) = 0;
};
