#pragma once

#include "Metadata/KvHelpers/V8/MetaKvHelperCommon.h"

namespace V8 {

// The metadata values of filespace versions 7 and 8: (root pointer, sub-tuple encoded
// FileMetadata).
class MetaKvHelper : public MetaKvHelperCommon
{
public:
    // (__any__, sub-tuple encoded FileMetadata).
    Tuple MakeMetadataValue(const FileMetadata& metadata) const override;
    FileMetadata ParseMetadataValue(const ConstTuple& value) const override;
    void UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const override;
};

} // namespace V8
