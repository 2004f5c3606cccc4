/*
 * Delegates metadata building, parsing and updating to MetaValueCodec, fixing only the position of
 * the encoded sub-tuple.
 */
#include "Metadata/KvHelpers/V8/MetaKvHelper.h"

#include "Metadata/KvHelpers/MetaValueCodec.h"

namespace V8 {

namespace {
// Shared by all three methods; changing it would make values already stored unreadable.
constexpr std::uint64_t V8MetadataIndex = 1;
} // namespace

Tuple MetaKvHelper::MakeMetadataValue(const FileMetadata& metadata) const
{
    return MetaValueCodec::MakeMetadataPattern(metadata, V8MetadataIndex);
}

FileMetadata MetaKvHelper::ParseMetadataValue(const ConstTuple& value) const
{
    return MetaValueCodec::ParseMetadataAt(value, V8MetadataIndex);
}

void MetaKvHelper::UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const
{
    MetaValueCodec::UpdateMetadataAt(value, V8MetadataIndex, metadata);
}

} // namespace V8
