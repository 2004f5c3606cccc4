#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <cstdint>

namespace V3 {

// (3, snapshot id, sub-tuple userKey, begin marker) and (3, snapshot id, sub-tuple userKey, end
// marker): with the begin and the end of a user-key range they bound every record that the
// snapshot keeps for a user key of that range.
inline Tuple MakeSnapshotUserKeyBeginKey(std::uint32_t snapshotId, const ConstTuple& userKey)
{
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::Snapshot), snapshotId, userKey,
                     TupleElement::Min());
}

inline Tuple MakeSnapshotUserKeyEndKey(std::uint32_t snapshotId, const ConstTuple& userKey)
{
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::Snapshot), snapshotId, userKey,
                     TupleElement::Max());
}

} // namespace V3
