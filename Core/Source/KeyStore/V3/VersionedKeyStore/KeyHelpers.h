#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"

#include <cstdint>
#include <string>

namespace V3 {

class ConsistentKeyStoreBase;

// The versioned store's own bookkeeping, the records of kind 0 (RecordKind::Meta) of the layout:
//   (0, 0)                     the consistency layer's checksum record
//   (0, 1)                     the sync time
//   (0, 2, uint64 ms)          a garbage-collection marker: the sync time at that moment
//   (0, 3)                     the state of the hub's garbage collector
//   (0, 4, uint32 node id)     a version vector kept for a node
//   (0, 6, bytes name)         an atomic counter: (uint64 value)
// Version vectors are stored in their byte form, widths of the current key stack.
class KeySpaceMeta
{
public:
    enum SubKind : std::uint8_t
    {
        Checksum = 0,
        SyncTime = 1,
        GarbageCollectionMarker = 2,
        GarbageCollectorState = 3,
        NodeVersionVector = 4,
        AtomicCounter = 6,
    };

    static Tuple MakeSyncTimeKey();
    static Tuple MakeGarbageCollectionMarkerKey(std::uint64_t wallClockMilliseconds);
    static Tuple MakeGarbageCollectorStateKey();
    static Tuple MakeNodeVersionVectorKey(std::uint32_t nodeId);

    // (0, 6, byte range name): the name's bytes unchanged, any byte allowed, empty too.
    static Tuple MakeAtomicCounterKey(const std::string& name);
    // From (0, 6, begin marker) to (0, 6, end marker): every counter record.
    static KeyRange MakeAtomicCounterRange();

    // The bytes of element 2 of a counter record's key. Throws AssertionFailedException when the
    // key has fewer than three elements.
    static std::string GetAtomicCounterName(const ConstTuple& key);

    // The stored form of a version vector record.
    static MutableBuffer SerializeVersionVector(const VersionVector& vector);

    // The version vector stored at `key`; the empty vector when the record is absent. Throws
    // what VersionVector::Deserialize throws on bytes that are no version vector.
    static VersionVector ReadVersionVector(const ConsistentKeyStoreBase& store,
                                           const ConstTuple& key);
};

} // namespace V3
