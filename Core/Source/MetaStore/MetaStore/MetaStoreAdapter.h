#pragma once

#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageStoreSize.h"
#include "MetaStore/MetaStore/MetaStoreAdapterCommon.h"

// The bottom stage of the chain over a byte key store, named "Adapter". Its prepare pass reads
// all previous values of one commit from one snapshot of the key store; it passes flush, backup
// and reconfiguration through to the key store, reports the store's size, and at Stop waits for
// the key store to become idle unless it is read-only (the low byte of its stage flag).
class MetaStoreAdapter : public MetaStoreAdapterCommon,
                         public StageStoreSize,
                         public MetaStoreBackup,
                         public StageConfigObserver
{
public:
    // readOnly becomes the stage flag.
    MetaStoreAdapter(const Logger& parent, std::shared_ptr<KeyStore> keyStore, bool readOnly);

    void Stop() override;

    // Takes one snapshot, prepares every set with it in order, and releases it, also when a set
    // throws.
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Pages in use times page size for LMDB; the page sizes of each kind for WiredTiger; else 0.
    std::uint64_t GetStoreSize() override;

    void Backup(const boost::filesystem::path& destination) override;
    void OnSettingsChanged(const Config::SettingList& settings) override;
};
