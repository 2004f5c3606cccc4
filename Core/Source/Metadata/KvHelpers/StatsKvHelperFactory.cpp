// The choice of the key stack's statistics helper, apart from StatsKvHelper.cpp: the helper of
// the later key stacks includes no other stack's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/KvHelpers/StatsKvHelperV3.h"

#include <memory>

std::unique_ptr<StatsKvHelperBase> CreateStatsKvHelper(FilespaceVersion version)
{
    const KeyStackVersion keyStack = GetKeyStackVersion(MakeKeyStackVersion(version));
    if (keyStack == KeyStackVersion::V1)
    {
        return std::make_unique<StatsKvHelperV3>();
    }
    return std::make_unique<StatsKvHelper>(keyStack);
}
