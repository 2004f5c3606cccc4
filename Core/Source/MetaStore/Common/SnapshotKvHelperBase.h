#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/SnapshotInfo.h"

// Turns a snapshot record into the value stored under its key (5, 1, id) and back. The stored
// forms differ by filespace version; every implementation is stateless and keeps the same keys.
class SnapshotKvHelperBase
{
public:
    virtual ~SnapshotKvHelperBase() = default;

    // The value tuple of the record (its id lives in the key, not in the value).
    virtual Tuple MakeSnapshotInfoValue(const SnapshotInfo& info) const = 0;

    // The record stored as key -> value. Throws when either tuple is too short for the form or a
    // field does not decode; nothing is caught or repaired.
    virtual SnapshotInfo ParseSnapshotInfo(const ConstTuple& key,
                                           const ConstTuple& value) const = 0;
};
