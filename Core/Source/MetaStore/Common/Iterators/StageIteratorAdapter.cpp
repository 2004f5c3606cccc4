#include "MetaStore/Common/Iterators/StageIteratorAdapter.h"

namespace Detail {
StageIteratorAdapterBase::StageIteratorAdapterBase(std::unique_ptr<TupleIterator> iterator)
    : owned(std::move(iterator))
    , wrapped(owned.get())
{}

StageIteratorAdapterBase::StageIteratorAdapterBase(TupleIterator* iterator)
    : wrapped(iterator)
{}

void StageIteratorAdapterBase::MoveFirst()
{
    wrapped->MoveFirst();
    DropCache();
}

void StageIteratorAdapterBase::MoveNext()
{
    wrapped->MoveNext();
    DropCache();
}

void StageIteratorAdapterBase::DropCache()
{
    key = BoxedKey();
    keyValid = false;
    value = BoxedValue();
    valueValid = false;
}
} // namespace Detail

ConstBoxedKey StageIteratorAdapter::GetKey() const
{
    if (!keyValid)
    {
        key = BoxedKey(KeySpaces::App, Wrapped().GetKey());
        keyValid = true;
    }
    return key;
}

ConstBoxedValue StageIteratorAdapter::GetValue() const
{
    if (!valueValid)
    {
        value = BoxedValue::FromValue(Wrapped().GetValue());
        valueValid = true;
    }
    return value;
}
