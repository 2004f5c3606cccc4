#include "Metadata/KvHelpers/BasePointerKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Metadata/KvHelpers/BasePointerCodec.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"

using namespace KvHelperSupport;

bool BasePointerKvHelper::IsBasePointerKey(const ConstTuple& key) const
{
    return HasSpaceAndKind(key, MetadataKeySpace::NodeRecords, NodeRecordKind::BasePointer);
}

Tuple BasePointerKvHelper::MakeBasePointerKey(const FileId& id) const
{
    return MakeAdaptiveTuple(MetadataKeySpace::NodeRecords, id, NodeRecordKind::BasePointer);
}

ObjectLayout::BasePointer BasePointerKvHelper::ParseValue(const ConstTuple& value) const
{
    if (value.IsEmpty())
    {
        return ObjectLayout::NoBasePointer();
    }
    return BasePointerCodec::Parse(value, BasePointerCodec::Form::Record);
}

Tuple BasePointerKvHelper::MakeValue(const ObjectLayout::BasePointer& pointer) const
{
    if (std::holds_alternative<ObjectLayout::NoBasePointer>(pointer))
    {
        return MakeAdaptiveTuple(TupleElement::Empty());
    }
    return BasePointerCodec::Make(pointer, BasePointerCodec::Form::Record, 0);
}

KeyValue BasePointerKvHelper::MakeLinkedFileIndex(const KeyValue& record) const
{
    if (!IsBasePointerKey(record.key))
    {
        return KeyValue();
    }
    try
    {
        const ObjectLayout::BasePointer pointer = ParseValue(record.value);
        if (const auto* single = std::get_if<ObjectLayout::SingleObjectPointer>(&pointer))
        {
            return KeyValue(ExternalFilesKvHelper::LinkedFiles::MakeKey(
                                single->keyId, record.key.Get(1).AsFileId()),
                            ExternalFilesKvHelper::LinkedFiles::MakeValue());
        }
    }
    catch (const UnsupportedLayoutFeatureException& error)
    {
        BasePointerCodec::LogUnindexedRecord(record, error);
    }
    catch (const std::out_of_range& error)
    {
        BasePointerCodec::LogUnindexedRecord(record, error);
    }
    return KeyValue();
}
