#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreAdapter.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchAdapter.h"

namespace V3 {

ConsistentKeyStoreAdapter::ConsistentKeyStoreAdapter(std::shared_ptr<KeyStore> store)
    : store(std::move(store))
{}

void ConsistentKeyStoreAdapter::Put(const MemRange& key, const MemRange& value,
                                    const OptionalValue& /*oldValue*/)
{
    store->Put(key, value);
}

MemRange ConsistentKeyStoreAdapter::Get(const MemRange& key, MutableBufferBase* out,
                                        const SnapshotHandle* snapshot) const
{
    return store->Get(key, out, snapshot);
}

void ConsistentKeyStoreAdapter::Delete(const MemRange& key, const OptionalValue& /*oldValue*/)
{
    store->Delete(key);
}

bool ConsistentKeyStoreAdapter::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    return store->Exists(key, snapshot);
}

std::unique_ptr<KeyStoreIterator>
ConsistentKeyStoreAdapter::GetIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return store->GetIterator(range, snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
ConsistentKeyStoreAdapter::GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return store->GetReverseIterator(range, snapshot);
}

std::shared_ptr<ConsistentWriteBatchBase> ConsistentKeyStoreAdapter::CreateWriteBatch()
{
    return std::make_shared<ConsistentWriteBatchAdapter>(store->CreateWriteBatch());
}

void ConsistentKeyStoreAdapter::CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch)
{
    if (!batch)
    {
        THROW_EXCEPTION(InvalidArgumentException("No write batch given."));
    }
    store->CommitWrites(batch->GetWriteBatch());
}

void ConsistentKeyStoreAdapter::Flush()
{
    store->Flush();
}

std::shared_ptr<KeyComparator> ConsistentKeyStoreAdapter::GetComparator() const
{
    return store->GetComparator();
}

KeyStoreStats ConsistentKeyStoreAdapter::GetKeyStoreStats()
{
    return store->GetKeyStoreStats();
}

void ConsistentKeyStoreAdapter::Backup(const boost::filesystem::path& destination)
{
    store->Backup(destination);
}

void ConsistentKeyStoreAdapter::WaitForIdle()
{
    store->WaitForIdle();
}

} // namespace V3
