#include "MetaStore/Common/Iterators/UnboxedTupleBidirectionalIteratorAdapter.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace Detail {
TupleBidirectionalIteratorAdapterBase::TupleBidirectionalIteratorAdapterBase(
    std::unique_ptr<StageIterator> wrapped)
    : owned(std::move(wrapped))
    , raw(owned.get())
{}

TupleBidirectionalIteratorAdapterBase::TupleBidirectionalIteratorAdapterBase(StageIterator* wrapped)
    : raw(wrapped)
{}

void TupleBidirectionalIteratorAdapterBase::MoveLast()
{
    RequireReverse().MoveLast();
}

void TupleBidirectionalIteratorAdapterBase::MovePrev()
{
    RequireReverse().MovePrev();
}

ReverseIteratorBase<ConstBoxedKey, ConstBoxedValue>&
TupleBidirectionalIteratorAdapterBase::RequireReverse() const
{
    auto* reverse = dynamic_cast<ReverseIteratorBase<ConstBoxedKey, ConstBoxedValue>*>(raw);
    if (reverse == nullptr)
    {
        THROW_EXCEPTION(NotImplementedException(), "The wrapped iterator walks forward only");
    }
    return *reverse;
}
} // namespace Detail
