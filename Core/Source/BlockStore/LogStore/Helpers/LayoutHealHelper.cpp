#include "BlockStore/LogStore/Helpers/LayoutHealHelper.h"

#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"

#include <utility>

namespace BlockStore {

namespace LayoutHealHelperLocal {

HealResult FromCache(const ObjectLayout::Pointer& pointer, Layout::ManagerContext* context)
{
    HealResult result;
    result.descriptor = LookUpDescriptor(
        *context->descriptorCache, ObjectLayout::DescriptorId{pointer.physId, pointer.descr.index});
    result.success = !result.descriptor.IsEmpty();
    return result;
}

} // namespace LayoutHealHelperLocal

HealResult LayoutHealHelper::Heal(const ObjectLayout::Pointer& pointer,
                                  const LayoutUpgrader& upgrader, Layout::ManagerContext* context,
                                  ObjectStoreRetryStrategy retryStrategy)
{
    if (HealResult cached = LayoutHealHelperLocal::FromCache(pointer, context); cached.success)
    {
        return cached;
    }
    HealingData data = upgrader.collectHealingData(pointer, context, retryStrategy);
    if (data.applicable)
    {
        HealResult result = upgrader.heal(pointer, context, std::move(data), retryStrategy);
        if (!result.success)
        {
            result.message = "Healing strategy failed: " + result.message;
        }
        return result;
    }
    // The collection caches the descriptors of an object that is already in the current format.
    if (HealResult cached = LayoutHealHelperLocal::FromCache(pointer, context); cached.success)
    {
        return cached;
    }
    HealResult result;
    result.message = "Healing strategy not applicable";
    return result;
}

} // namespace BlockStore
