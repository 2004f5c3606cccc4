#include "MetaStore/MetaStoreSnapshot/SnapshotIteratorAdapter.h"

#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"

SnapshotIteratorAdapter::SnapshotIteratorAdapter(std::unique_ptr<StageIterator> wrapped) noexcept
    : wrapped(std::move(wrapped))
{}

ConstBoxedKey SnapshotIteratorAdapter::GetKey() const
{
    // Unwrapped on demand, one key at a time: a reader that stops early pays for what it read.
    key = SnapshotKeyWrap::Unwrap(wrapped->GetKey());
    return key;
}
