#pragma once

#include "MetaStore/Common/SnapshotKvHelperBase.h"

// The stored form of a snapshot record from filespace version 4 on: value (uint8 state, bytes
// name, Version of node 0 with the version vector's node-0 counter, uint64 creation time, UUID
// schedule id). Only node 0's counter is kept; the other entries of the vector are not stored.
// Stateless.
class SnapshotKvHelper final : public SnapshotKvHelperBase
{
public:
    // The five-element value; a vector without node 0 stores the counter 0.
    Tuple MakeSnapshotInfoValue(const SnapshotInfo& info) const override;

    // The record of a key (5, 1, id) and its value. The name may be stored as bytes or as text.
    // A value of four elements, or whose element 4 is the empty element, has the nil schedule
    // id. The version vector read back holds node 0 alone. Throws std::out_of_range for a key of
    // fewer than three or a value of fewer than four elements, std::runtime_error for an
    // element of the wrong kind.
    SnapshotInfo ParseSnapshotInfo(const ConstTuple& key, const ConstTuple& value) const override;
};
