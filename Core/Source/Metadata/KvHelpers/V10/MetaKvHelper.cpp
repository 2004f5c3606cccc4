#include "Metadata/KvHelpers/V10/MetaKvHelper.h"

#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/MetaValueCodec.h"
#include "Metadata/KvHelpers/V10/BasePointerHelper.h"

namespace V10 {

namespace {
constexpr std::uint64_t V10MetadataIndex = 2;
} // namespace

Tuple MetaKvHelper::MakeExternalMetadataValue(const ObjectLayout::BasePointer& basePointer,
                                              const ExternalFileMetadata& metadata) const
{
    const std::optional<Tuple> embedded = BasePointerHelper::Make(basePointer, metadata.size);
    return MetaValueCodec::MakeElementOnePattern(
        embedded.has_value() ? TupleElement::FromConstTuple(*embedded) : TupleElement::Empty());
}

Tuple MetaKvHelper::MakeMetadataValue(const FileMetadata& metadata) const
{
    return MetaValueCodec::MakeMetadataPattern(metadata, V10MetadataIndex);
}

FileMetadata MetaKvHelper::ParseMetadataValue(const ConstTuple& value) const
{
    return MetaValueCodec::ParseMetadataAt(value, V10MetadataIndex);
}

std::uint8_t MetaKvHelper::GetExternalFileType(const ConstTuple& value) const
{
    return static_cast<std::uint8_t>(BasePointerHelper::GetType(value.Get(1)));
}

ObjectLayout::BasePointer MetaKvHelper::ParseBasePointer(const ConstTuple& value) const
{
    return BasePointerHelper::ParseBasePointer(value.Get(1));
}

ExternalFileMetadata MetaKvHelper::ParseExternalMetadata(const ConstTuple& value) const
{
    const TupleElement element = value.Get(1);
    return ExternalFileMetadata{static_cast<std::uint8_t>(BasePointerHelper::GetType(element)),
                                BasePointerHelper::GetSize(element)};
}

LayoutInfo MetaKvHelper::ParseLayoutValue(const ConstTuple& value) const
{
    LayoutInfo info = MetaValueCodec::RootPointerOnly(value);
    if (!value.IsEmpty())
    {
        info.basePointer = ParseBasePointer(value);
        info.externalMetadata = ParseExternalMetadata(value);
    }
    return info;
}

void MetaKvHelper::UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const
{
    MetaValueCodec::UpdateMetadataAt(value, V10MetadataIndex, metadata);
}

KeyValue MetaKvHelper::MakeLinkedFileIndex(const ConstKeyValue& record) const
{
    if (!IsGlobalMetadataKey(record.key))
    {
        return KeyValue();
    }
    ObjectLayout::BasePointer pointer;
    try
    {
        pointer = ParseBasePointer(record.value);
    }
    catch (const std::out_of_range&)
    {
        return KeyValue();
    }
    if (const auto* single = std::get_if<ObjectLayout::SingleObjectPointer>(&pointer))
    {
        return KeyValue(
            ExternalFilesKvHelper::LinkedFiles::MakeKey(single->keyId, GetFileId(record.key)),
            ExternalFilesKvHelper::LinkedFiles::MakeValue());
    }
    return KeyValue();
}

} // namespace V10
