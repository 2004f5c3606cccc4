/*
 * Passes the non-writing operations to one shared key store that is fixed at construction.
 * Snapshots are the exception to plain passing on: they change from single to shared ownership on
 * the way out and return to the store through a custom deleter.
 */
#include "KeyStore/V3/ConsistentKeyStore/ForwardingConsistentKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace V3 {

ForwardingConsistentKeyStore::ForwardingConsistentKeyStore(std::shared_ptr<KeyStore> store)
    : store(std::move(store))
{
    // The parameter has the same name as the member and was moved from above, so `this->` is
    // needed: the bare name would test an emptied pointer and refuse every store.
    if (!this->store)
    {
        THROW_EXCEPTION(InvalidArgumentException("No key store given."));
    }
}

MemRange ForwardingConsistentKeyStore::Get(const MemRange& key, MutableBufferBase* out,
                                           const SnapshotHandle* snapshot) const
{
    return store->Get(key, out, snapshot);
}

bool ForwardingConsistentKeyStore::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    return store->Exists(key, snapshot);
}

std::unique_ptr<KeyStoreIterator>
ForwardingConsistentKeyStore::GetIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return store->GetIterator(range, snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
ForwardingConsistentKeyStore::GetReverseIterator(const KeyRange& range,
                                                 const SnapshotHandle* snapshot)
{
    return store->GetReverseIterator(range, snapshot);
}

std::shared_ptr<const SnapshotHandle> ForwardingConsistentKeyStore::CreateSnapshot()
{
    // The deleter holds the store, and a store takes only its own snapshots back; should the
    // shared holder fail to come about, it still gives the handle back.
    return std::shared_ptr<const SnapshotHandle>(
        store->CreateSnapshot().release(), [owner = store](const SnapshotHandle* view) {
            // ReleaseSnapshot takes a unique_ptr to a non-const handle, so the const added for the
            // readers is cast away and ownership goes back with the call. This runs once, when the
            // last copy of the shared pointer goes, which may be after this object is destroyed.
            owner->ReleaseSnapshot(
                std::unique_ptr<SnapshotHandle>(const_cast<SnapshotHandle*>(view)));
        });
}

void ForwardingConsistentKeyStore::Flush()
{
    store->Flush();
}

std::shared_ptr<KeyComparator> ForwardingConsistentKeyStore::GetComparator() const
{
    return store->GetComparator();
}

KeyStoreStats ForwardingConsistentKeyStore::GetKeyStoreStats()
{
    return store->GetKeyStoreStats();
}

void ForwardingConsistentKeyStore::Backup(const boost::filesystem::path& destination)
{
    store->Backup(destination);
}

void ForwardingConsistentKeyStore::WaitForIdle()
{
    store->WaitForIdle();
}

} // namespace V3
