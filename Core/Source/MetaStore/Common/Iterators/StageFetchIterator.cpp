#include "MetaStore/Common/Iterators/StageFetchIterator.h"

#include "MetaStore/Common/VersionSpaceHelpers.h"

namespace VersionSpace {
bool FetchFilter::operator()(StageIterator* iterator) const
{
    const ConstBoxedKey key = iterator->GetKey();
    if (!KeySpaces::IsApplicationSpace(key.GetSpace()))
    {
        return true;
    }
    const ConstBoxedValue value = iterator->GetValue();
    if (GetValueState(value) == ConstBoxedValue::LiveState)
    {
        return true;
    }
    return version < GetStoreTimeOrZero(key, value);
}

StageFetchIterator::StageFetchIterator(std::unique_ptr<StageIteratorUnwrapper> records,
                                       const Version& version)
    : FilteredIterator<StageIterator, 0>(std::move(records), FetchFilter(version))
{}
} // namespace VersionSpace
