/*
 * Keeps the external part at element 1 and the FileMetadata at element 2, leaving the shared
 * encoding to MetaValueCodec. The Make methods for these two yield patterns that set just their
 * own element, so either can be written without knowing the rest of the value.
 */
#include "Metadata/KvHelpers/MetaKvHelper.h"

#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetaValueCodec.h"

namespace {
// Shared by making, parsing and updating, so that the three agree on the position.
constexpr std::uint64_t MetadataIndex = 2;
} // namespace

Tuple MetaKvHelper::MakeExternalMetadataValue(const ObjectLayout::BasePointer&,
                                              const ExternalFileMetadata& metadata) const
{
    // The size is dropped along with type 0: (0, 77) is written as __empty__ and reads back as (0,
    // 0).
    if (metadata.type == 0)
    {
        return MetaValueCodec::MakeElementOnePattern(TupleElement::Empty());
    }
    // Held in a variable so that the tuple still exists when the pattern is built from its
    // element.
    const Tuple external = MakeAdaptiveTuple(metadata.type, metadata.size);
    return MetaValueCodec::MakeElementOnePattern(TupleElement::FromConstTuple(external));
}

Tuple MetaKvHelper::MakeMetadataValue(const FileMetadata& metadata) const
{
    return MetaValueCodec::MakeMetadataPattern(metadata, MetadataIndex);
}

FileMetadata MetaKvHelper::ParseMetadataValue(const ConstTuple& value) const
{
    return MetaValueCodec::ParseMetadataAt(value, MetadataIndex);
}

std::uint8_t MetaKvHelper::GetExternalFileType(const ConstTuple& value) const
{
    return ParseExternalMetadata(value).type;
}

ObjectLayout::BasePointer MetaKvHelper::ParseBasePointer(const ConstTuple&) const
{
    return ObjectLayout::NoBasePointer();
}

ExternalFileMetadata MetaKvHelper::ParseExternalMetadata(const ConstTuple& value) const
{
    const TupleElement element = value.Get(1);
    if (element.GetType() == TupleElementType::Empty)
    {
        return ExternalFileMetadata();
    }
    const ConstTuple external = KvHelperSupport::AsTuple(element);
    if (external.IsEmpty())
    {
        return ExternalFileMetadata();
    }
    return ExternalFileMetadata{KvHelperSupport::LowByte(external.Get(0)),
                                external.Get(1).GetWord()};
}

LayoutInfo MetaKvHelper::ParseLayoutValue(const ConstTuple& value) const
{
    LayoutInfo info = MetaValueCodec::RootPointerOnly(value);
    // ParseExternalMetadata reads element 1 at once, so an empty value must not reach it; the
    // external part then stays (0, 0).
    if (!value.IsEmpty())
    {
        info.externalMetadata = ParseExternalMetadata(value);
    }
    return info;
}

void MetaKvHelper::UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const
{
    MetaValueCodec::UpdateMetadataAt(value, MetadataIndex, metadata);
}

KeyValue MetaKvHelper::MakeLinkedFileIndex(const ConstKeyValue&) const
{
    return KeyValue();
}
