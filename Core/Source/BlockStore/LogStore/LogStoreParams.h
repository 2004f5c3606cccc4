#pragma once

#include "BlockStore/LogStore/Helpers/LayoutUpgrader.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"

#include <cstdint>
#include <optional>
#include <string>

namespace BlockStore {

// What the filespace client gives the log store when it creates it.
struct LogStoreParams
{
    // "FilespaceConfig"."bucketName" when the client starts.
    std::string bucketName;
    // "FilespaceConfig"."objectPrefix"; empty when absent.
    std::string objectPrefix;
    NodeId nodeId;
    // 3 or lower selects the version-3 layout writes.
    FilespaceVersion filespaceVersion;
    // -1 for the live filespace, else the snapshot the client serves.
    std::int32_t snapshotId = -1;
    std::optional<LayoutUpgrader> layoutUpgrader;
};

} // namespace BlockStore
