#pragma once

#include "Common/Tuple/ConstTuple.h"

#include <memory>

namespace ObjectLayout {
class LayoutKvHelperBase;
}

namespace V3 {

// Which user keys of a version-3 filespace a snapshot keeps: true means the key is read from the
// snapshot, false from the live store. The key space (element 0, a uint8) decides: spaces 0, 3,
// 8, 9, 12 and every space above 15 are kept; 1, 4 to 7, 10, 11 and 13 to 15 are not; in space 2
// the object records of the layout (the objects a file's data lives in, which the collector must
// see as they are now) are not kept and every other layout record is. The layout helper is made
// on first use. Copies share nothing; one object is used by one thread at a time.
class ShouldSnapshotKeyFunctor
{
public:
    ShouldSnapshotKeyFunctor();
    ~ShouldSnapshotKeyFunctor();
    ShouldSnapshotKeyFunctor(const ShouldSnapshotKeyFunctor& other);
    ShouldSnapshotKeyFunctor& operator=(const ShouldSnapshotKeyFunctor& other);

    // Throws std::out_of_range for an empty key and std::invalid_argument when element 0 is not
    // a uint8.
    bool operator()(const ConstTuple& key);

private:
    std::unique_ptr<ObjectLayout::LayoutKvHelperBase> layout;
};

} // namespace V3
