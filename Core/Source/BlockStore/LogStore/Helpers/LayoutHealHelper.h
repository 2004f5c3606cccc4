#pragma once

#include "BlockStore/LogStore/Helpers/LayoutUpgrader.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// Heals a descriptor whose object the current format cannot read, through the filespace's
// upgrader. Runs on the log store actor; may suspend its fiber.
class LayoutHealHelper
{
public:
    // The descriptor from the cache when another fiber has already healed (or read) its object;
    // else the upgrader's heal when its strategy applies. Fails (no exception) with "Healing
    // strategy failed: " and the heal's reason, or "Healing strategy not applicable".
    static HealResult Heal(const ObjectLayout::Pointer& pointer, const LayoutUpgrader& upgrader,
                           Layout::ManagerContext* context, ObjectStoreRetryStrategy retryStrategy);
};

} // namespace BlockStore
