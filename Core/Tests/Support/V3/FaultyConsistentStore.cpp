/*
 * Wraps a real consistent store so that a test can make its writes or flushes fail on demand. Put,
 * Delete and CommitWrites pass through one gate that either throws or counts before the inner
 * store is called, while Flush has a switch and a counter of its own. Backup can be diverted to a
 * hook, and the remaining calls are forwarded unchanged.
 */
#include "Support/V3/FaultyConsistentStore.h"

#include <utility>

namespace V3Test {

FaultyConsistentStore::FaultyConsistentStore(std::shared_ptr<V3::ConsistentKeyStoreBase> inner)
    : inner(std::move(inner))
{}

void FaultyConsistentStore::Put(const MemRange& key, const MemRange& value,
                                const V3::OptionalValue& oldValue)
{
    FailWrite();
    inner->Put(key, value, oldValue);
}

MemRange FaultyConsistentStore::Get(const MemRange& key, MutableBufferBase* out,
                                    const SnapshotHandle* snapshot) const
{
    return inner->Get(key, out, snapshot);
}

void FaultyConsistentStore::Delete(const MemRange& key, const V3::OptionalValue& oldValue)
{
    FailWrite();
    inner->Delete(key, oldValue);
}

bool FaultyConsistentStore::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    return inner->Exists(key, snapshot);
}

std::unique_ptr<KeyStoreIterator> FaultyConsistentStore::GetIterator(const KeyRange& range,
                                                                     const SnapshotHandle* snapshot)
{
    return inner->GetIterator(range, snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
FaultyConsistentStore::GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return inner->GetReverseIterator(range, snapshot);
}

std::shared_ptr<const SnapshotHandle> FaultyConsistentStore::CreateSnapshot()
{
    return inner->CreateSnapshot();
}

// The batch is the inner store's own, so filling it neither fails nor counts; the switch takes
// effect at CommitWrites.
std::shared_ptr<V3::ConsistentWriteBatchBase> FaultyConsistentStore::CreateWriteBatch()
{
    return inner->CreateWriteBatch();
}

void FaultyConsistentStore::CommitWrites(const std::shared_ptr<V3::ConsistentWriteBatchBase>& batch)
{
    // A batch counts as one write however many changes it holds: two Puts and a batch of five
    // changes make writeCount 3.
    FailWrite();
    inner->CommitWrites(batch);
}

void FaultyConsistentStore::Flush()
{
    // The throw comes before the increment, so a refused flush leaves flushCount as it was.
    // failWrites has no effect here.
    if (failFlush)
    {
        throw InjectedStoreFailure();
    }
    ++flushCount;
    inner->Flush();
}

std::shared_ptr<KeyComparator> FaultyConsistentStore::GetComparator() const
{
    return inner->GetComparator();
}

KeyStoreStats FaultyConsistentStore::GetKeyStoreStats()
{
    return inner->GetKeyStoreStats();
}

void FaultyConsistentStore::Backup(const boost::filesystem::path& destination)
{
    // The hook replaces the backup entirely, and whatever it throws reaches the caller.
    if (backupHook)
    {
        backupHook(destination);
        return;
    }
    inner->Backup(destination);
}

void FaultyConsistentStore::WaitForIdle()
{
    inner->WaitForIdle();
}

void FaultyConsistentStore::FailWrite()
{
    if (failWrites)
    {
        throw InjectedStoreFailure();
    }
    // Counted before the inner call, so a write that the inner store itself rejects is included.
    ++writeCount;
}

} // namespace V3Test
