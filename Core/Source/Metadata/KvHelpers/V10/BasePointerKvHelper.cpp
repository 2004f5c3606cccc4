/*
 * Stands in for base pointer records in versions that have none. Key and index calls give empty
 * results, so callers can run them for any version, while reading or making a value throws.
 */
#include "Metadata/KvHelpers/V10/BasePointerKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace V10 {

bool BasePointerKvHelper::IsBasePointerKey(const ConstTuple&) const
{
    return false;
}

Tuple BasePointerKvHelper::MakeBasePointerKey(const FileId&) const
{
    return Tuple();
}

ObjectLayout::BasePointer BasePointerKvHelper::ParseValue(const ConstTuple&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

Tuple BasePointerKvHelper::MakeValue(const ObjectLayout::BasePointer&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

KeyValue BasePointerKvHelper::MakeLinkedFileIndex(const KeyValue&) const
{
    return KeyValue();
}

} // namespace V10
