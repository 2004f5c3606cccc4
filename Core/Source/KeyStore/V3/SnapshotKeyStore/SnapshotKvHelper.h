#pragma once

#include "MetaStore/Common/SnapshotKvHelperBase.h"

namespace V3 {

// The snapshot record's stored value for filespaces below version 4: five elements, uint8 state,
// the name's bytes, the whole version vector in its stored form as bytes, uint64 creation time
// and the schedule id as a uuid. Values written before the schedule id existed end after the
// creation time or hold the empty marker in its place; both read as the nil schedule id.
class SnapshotKvHelper : public SnapshotKvHelperBase
{
public:
    // Throws SerializationException when the version vector does not fit the narrow form of a
    // key stack below 3, or its stored form is longer than a byte-range element holds.
    Tuple MakeSnapshotInfoValue(const SnapshotInfo& info) const override;

    // The id is the uint32 of the key's element 2; the name may be stored as bytes or as text.
    // Throws std::out_of_range when the key has fewer than three elements or the value fewer than
    // four, SerializationException when the version vector is not a byte range or the schedule id
    // neither a uuid nor the empty marker, and the version vector's read errors on its bytes.
    SnapshotInfo ParseSnapshotInfo(const ConstTuple& key, const ConstTuple& value) const override;
};

} // namespace V3
