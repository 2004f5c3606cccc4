#pragma once

#include "Metadata/KvHelpers/V8/MetaKvHelperCommon.h"

namespace V6 {

// The metadata values of filespace versions up to 6: (root pointer, uint64 size, uint64
// creationTime, uint64 updateTime), without tiering data (read as lastAccessDay 0).
class MetaKvHelper : public V8::MetaKvHelperCommon
{
public:
    // (__any__, size, creationTime, updateTime).
    Tuple MakeMetadataValue(const FileMetadata& metadata) const override;
    FileMetadata ParseMetadataValue(const ConstTuple& value) const override;
    void UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const override;
};

} // namespace V6
