#include "MetaStore/MetaStore/MetaStoreVersionIterator.h"

#include "MetaStore/Common/VersionSpaceHelpers.h"

namespace VersionSpace {
bool IsLiveKey::IsLive(const IteratorCommonInterface<ConstBoxedKey, ConstBoxedValue>& iterator)
{
    if (!IsApplicationSpace(iterator.GetKey().GetSpace()))
    {
        return false;
    }
    return IsLiveValue(iterator.GetValue());
}

bool IsLiveKey::IsLiveRecord(const ConstBoxedKey& key, const ConstBoxedValue& value)
{
    return IsApplicationSpace(key.GetSpace()) && IsLiveValue(value);
}
} // namespace VersionSpace
