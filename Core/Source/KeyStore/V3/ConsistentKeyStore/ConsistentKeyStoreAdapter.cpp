/*
 * Writes go straight to the plain store, singly or as a batch, and their old values are dropped at
 * this layer. A batch made here wraps a batch of that same store, and a commit unwraps it again.
 */
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreAdapter.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchAdapter.h"

namespace V3 {

ConsistentKeyStoreAdapter::ConsistentKeyStoreAdapter(std::shared_ptr<KeyStore> store)
    : ForwardingConsistentKeyStore(std::move(store))
{}

void ConsistentKeyStoreAdapter::Put(const MemRange& key, const MemRange& value,
                                    const OptionalValue& /*oldValue*/)
{
    GetStore().Put(key, value);
}

void ConsistentKeyStoreAdapter::Delete(const MemRange& key, const OptionalValue& /*oldValue*/)
{
    GetStore().Delete(key);
}

std::shared_ptr<ConsistentWriteBatchBase> ConsistentKeyStoreAdapter::CreateWriteBatch()
{
    return std::make_shared<ConsistentWriteBatchAdapter>(GetStore().CreateWriteBatch());
}

void ConsistentKeyStoreAdapter::CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch)
{
    if (!batch)
    {
        THROW_EXCEPTION(InvalidArgumentException("No write batch given."));
    }
    // The store sees the wrapped batch alone, so old values recorded by whatever batch type is
    // passed play no part in the commit.
    GetStore().CommitWrites(batch->GetWriteBatch());
}

} // namespace V3
