/*
 * Gives version-independent callers fixed answers for features these older values lack. Reads
 * return neutral results without looking at the record, whereas building an external value throws,
 * since the layout has nowhere to keep it. Only the layout is really read.
 */
#include "Metadata/KvHelpers/V8/MetaKvHelperCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/MetaValueCodec.h"

namespace V8 {

Tuple MetaKvHelperCommon::MakeExternalMetadataValue(const ObjectLayout::BasePointer&,
                                                    const ExternalFileMetadata&) const
{
    THROW_EXCEPTION(
        FilespaceVersionException("Base root pointer is not supported in filespace versions < V9"));
}

std::uint8_t MetaKvHelperCommon::GetExternalFileType(const ConstTuple&) const
{
    // The same for every record, whatever it contains.
    return 0;
}

ObjectLayout::BasePointer MetaKvHelperCommon::ParseBasePointer(const ConstTuple&) const
{
    return ObjectLayout::NoBasePointer();
}

ExternalFileMetadata MetaKvHelperCommon::ParseExternalMetadata(const ConstTuple&) const
{
    return ExternalFileMetadata();
}

LayoutInfo MetaKvHelperCommon::ParseLayoutValue(const ConstTuple& value) const
{
    // The layout information comes from the root pointer alone.
    return MetaValueCodec::RootPointerOnly(value);
}

KeyValue MetaKvHelperCommon::MakeLinkedFileIndex(const ConstKeyValue&) const
{
    // An empty pair means there is no index record to write.
    return KeyValue();
}

} // namespace V8
