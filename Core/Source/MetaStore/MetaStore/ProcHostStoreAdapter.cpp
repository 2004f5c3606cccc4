#include "MetaStore/MetaStore/MetaStore.h"

std::shared_ptr<TupleWriteBatch> MetaStore::ProcHostStoreAdapter::CreateWriteBatch() const
{
    return store->CreateWriteBatch();
}

void MetaStore::ProcHostStoreAdapter::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    store->Commit(std::move(batch));
}

std::unique_ptr<TupleIterator>
MetaStore::ProcHostStoreAdapter::GetIterator(const KeyRangeQuery& query) const
{
    return store->GetIteratorInternal(query);
}

bool MetaStore::ProcHostStoreAdapter::VisitFirst(const TupleRange& range,
                                                 const RecordVisitor& visit) const
{
    return store->VisitFirstInternal(range, visit);
}

void MetaStore::ProcHostStoreAdapter::Flush()
{
    store->Flush();
}

TupleKeyStore* MetaStore::ProcHostStoreAdapter::GetWrappedStore() const
{
    return store;
}
