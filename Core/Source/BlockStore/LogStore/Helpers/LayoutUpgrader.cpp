#include "BlockStore/LogStore/Helpers/LayoutUpgrader.h"

#include "BlockStore/LogStore/Helpers/LayoutHealHelper.h"

namespace BlockStore {

LayoutUpgrader CreateObjectLayoutV2ToV3Upgrader()
{
    LayoutUpgrader upgrader;
    upgrader.name = "ObjectLayoutV2ToV3Upgrade";
    upgrader.collectHealingData = &LayoutHealHelper::CollectV2HealingData;
    upgrader.heal = &LayoutHealHelper::HealV2ToV3;
    upgrader.filespaceVersion = FilespaceVersion::V7;
    return upgrader;
}

} // namespace BlockStore
