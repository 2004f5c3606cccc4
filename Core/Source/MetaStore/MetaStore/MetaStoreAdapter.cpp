/*
 * Passes stop, size, backup and settings calls on to the key store held by the base class, and
 * runs the prepare pass that fills in previous values. One snapshot and one pending map span a
 * whole prepare call, so later sets see earlier sets' changes over the same stored state.
 */
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/ProfileScope.h"

MetaStoreAdapter::MetaStoreAdapter(const Logger& parent, std::shared_ptr<KeyStore> keyStore,
                                   bool readOnly)
    : MetaStoreAdapterCommon(parent, std::move(keyStore), readOnly ? 1 : 0)
{}

void MetaStoreAdapter::Stop()
{
    if ((GetStageFlags() & 0xFF) == 0)
    {
        GetKeyStore()->WaitForIdle();
    }
    MetaStoreStage::Stop();
}

void MetaStoreAdapter::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    const std::shared_ptr<KeyStore>& keyStore = GetKeyStore();
    std::unique_ptr<SnapshotHandle> snapshot = keyStore->CreateSnapshot();
    const SnapshotHandle* view = snapshot.get();
    // Captures by reference and is declared after the snapshot, so it runs first at scope exit;
    // until then view stays valid.
    const ScopedAction release([&] { keyStore->ReleaseSnapshot(std::move(snapshot)); });
    PendingValues pending;
    for (MetaStoreUpdates* set : updates)
    {
        // A lone set has no successor to read pending, so copying its values is skipped. If two
        // sets put the same key, the second's previous value is the first's new one.
        PrepareUpdatesCommon(*set, view, updates.size() > 1 ? &pending : nullptr);
    }
}

std::uint64_t MetaStoreAdapter::GetStoreSize()
{
    const KeyStoreStats stats = GetKeyStore()->GetKeyStoreStats();
    if (stats.lmdbStats)
    {
        const LmdbStats& lmdb = *stats.lmdbStats;
        // For example, 1 branch, 10 leaf and 5 overflow pages of 4096 bytes give 65536.
        return (lmdb.branchPages + lmdb.leafPages + lmdb.overflowPages) * lmdb.pageSize;
    }
    if (stats.wiredTigerStats)
    {
        const WiredTigerStats& wiredTiger = *stats.wiredTigerStats;
        return wiredTiger.branchPages * wiredTiger.branchPageSize +
               wiredTiger.leafPages * wiredTiger.leafPageSize +
               wiredTiger.overflowPages * wiredTiger.overflowPageSize;
    }
    // Zero here means neither kind of statistics was present, not that the store is empty.
    return 0;
}

void MetaStoreAdapter::Backup(const boost::filesystem::path& destination)
{
    GetKeyStore()->Backup(destination);
}

void MetaStoreAdapter::OnSettingsChanged(const Config::SettingList& settings)
{
    GetKeyStore()->Reconfigure(settings);
}
