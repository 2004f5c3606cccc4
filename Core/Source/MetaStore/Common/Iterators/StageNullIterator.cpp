#include "MetaStore/Common/Iterators/StageNullIterator.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

std::unique_ptr<StageIterator> StageNullIterator::CreateIterator()
{
    return std::make_unique<StageNullIterator>();
}

std::unique_ptr<StageReverseIterator> StageNullIterator::CreateReverseIterator()
{
    return std::make_unique<StageNullIterator>();
}

ConstBoxedKey StageNullIterator::GetKey() const
{
    THROW_EXCEPTION(InvalidStateException());
}

ConstBoxedValue StageNullIterator::GetValue() const
{
    THROW_EXCEPTION(InvalidStateException());
}
