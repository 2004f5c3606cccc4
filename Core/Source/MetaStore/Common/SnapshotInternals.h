#pragma once

#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"

#include <memory>

// A stage that reads a snapshot's records as they are stored.
class SnapshotInternals
{
public:
    virtual ~SnapshotInternals() = default;

    virtual std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const = 0;
};
