/*
 * Forwards puts, deletes, visits and the count to the inner batch as encoded tuple bytes, so
 * replacing and ordering entries is decided there.
 */
#include "KeyStore/Common/WriteBatchAdapter.h"

#include <functional>

WriteBatchAdapter::WriteBatchAdapter(std::shared_ptr<WriteBatch> inner)
    : inner(std::move(inner))
{}

void WriteBatchAdapter::Put(const ConstTuple& key, const ConstTuple& value)
{
    inner->Put(key.GetMemRange(), value.GetMemRange());
}

void WriteBatchAdapter::Delete(const ConstTuple& key)
{
    inner->Delete(key.GetMemRange());
}

void WriteBatchAdapter::Visit(const Visitor& visitor) const
{
    // Tested here because the lambda below is never empty, so the inner batch could not notice an
    // empty visitor.
    if (!visitor)
    {
        throw std::bad_function_call();
    }
    inner->Visit([&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
        visitor(operation, ConstTuple(key), ConstTuple(value));
    });
}

std::uint64_t WriteBatchAdapter::GetSize() const
{
    return inner->GetCount();
}

void WriteBatchAdapter::AddRange(const TupleRange& /*range*/)
{}

void WriteBatchAdapter::DeleteRange(const TupleRange& /*range*/)
{}
