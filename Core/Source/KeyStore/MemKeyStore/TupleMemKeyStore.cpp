/*
 * Puts a tuple interface over an in-memory store of encoded bytes. Batches are wrapped when
 * created and unwrapped again at commit, while a read drains an inner iterator into a copy that
 * the caller owns. The tuple comparator handed over at construction decides the order in which
 * range bounds are tested and pairs come back.
 */
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyStoreIteratorAdapter.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/WriteBatchAdapter.h"
#include "KeyStore/Wrappers/IteratorTupleWrapper.h"

TupleMemKeyStore::TupleMemKeyStore()
    : store(std::make_unique<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
{}

std::shared_ptr<TupleWriteBatch> TupleMemKeyStore::CreateWriteBatch() const
{
    return std::make_shared<WriteBatchAdapter>(store->CreateWriteBatch());
}

void TupleMemKeyStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    // The cast gives null for a null batch as well as for one of another type, so both are refused
    // before the store is touched.
    auto* adapter = dynamic_cast<WriteBatchAdapter*>(batch.get());
    if (adapter == nullptr)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("The write batch was not made by a TupleMemKeyStore."));
    }
    store->CommitWrites(adapter->GetInner());
}

std::unique_ptr<TupleIterator> TupleMemKeyStore::GetIterator(const KeyRangeQuery& query) const
{
    KeyRange range;
    range.begin = MutableBuffer(query.range.begin.GetMemRange());
    range.end = MutableBuffer(query.range.end.GetMemRange());
    // The inner iterator pins the current content until the copy is made; dropping it at the end
    // of this call lets its frozen layer merge back.
    KeyStoreIteratorAdapter source(store->GetIterator(range));
    return std::make_unique<IteratorTupleWrapper<Tuple>>(source, query.maxKeys, query.maxSize);
}

void TupleMemKeyStore::Flush()
{}

void TupleMemKeyStore::DeleteAll()
{
    store->DeleteAll();
}
