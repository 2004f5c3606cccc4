#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "MetaStore/Common/TupleRange.h"

#include <cstdint>
#include <utility>

namespace V3 {

// What the owner of a version-3 versioned key store asks of it beyond reads and writes. Served by
// the key-store actor and the snapshot key store, which forward to their store.
class KeyStoreControl
{
public:
    virtual ~KeyStoreControl() = default;

    // The key and the value of the last record of the range within the key space; both empty
    // when the range holds none.
    virtual std::pair<MutableBuffer, MutableBuffer>
    GetLastInRange(std::uint8_t keySpace, const TupleRange& range) const = 0;
};

} // namespace V3
