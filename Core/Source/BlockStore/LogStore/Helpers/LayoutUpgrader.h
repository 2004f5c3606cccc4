#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <functional>
#include <string>

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// What a heal needs of an old object; the empty value (not applicable) when the strategy does not
// apply or the collection failed.
struct HealingData
{
    bool applicable = false;
    ObjectLayout::ObjectSerializer::LayoutDescriptors descriptors;
    // The object's data-block area.
    MutableBuffer data;
};

struct HealResult
{
    bool success = false;
    // Empty on success, the reason otherwise.
    std::string message;
    // The requested descriptor on success, an empty one otherwise.
    ObjectLayout::Descriptor descriptor;
};

// A strategy that rewrites objects whose descriptors the current format cannot read. A plain
// value, copied into every manager context; absent on most filespaces, and then a descriptor that
// does not parse reads as empty.
struct LayoutUpgrader
{
    using CollectFunction = std::function<HealingData(
        const ObjectLayout::Pointer&, Layout::ManagerContext*, ObjectStoreRetryStrategy)>;
    using HealFunction =
        std::function<HealResult(const ObjectLayout::Pointer&, Layout::ManagerContext*, HealingData,
                                 ObjectStoreRetryStrategy)>;

    std::string name;
    CollectFunction collectHealingData;
    HealFunction heal;
    FilespaceVersion filespaceVersion;
};

// The upgrader of filespaces migrated from version 7: "ObjectLayoutV2ToV3Upgrade", which rewrites
// objects of layout version 2 in version 3 on their first read (LayoutHealHelper's
// CollectV2HealingData and HealV2ToV3).
LayoutUpgrader CreateObjectLayoutV2ToV3Upgrader();

} // namespace BlockStore
