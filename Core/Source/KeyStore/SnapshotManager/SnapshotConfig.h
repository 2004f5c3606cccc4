#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/SnapshotManager/SnapshotConfigBase.h"
#include "MetaStore/Common/SnapshotKvHelperBase.h"

#include <memory>

// The snapshot configuration over a tuple key store: the records of key space 5 in the stored
// form of the filespace version (the whole version vector below version 4, the node-0 counter
// from version 4 on).
class SnapshotConfig : public SnapshotConfigBase
{
public:
    // REQUIRES: the store outlives the configuration.
    SnapshotConfig(TupleKeyStore* store, FilespaceVersion version);

    SnapshotList ListSnapshots() override;
    SnapshotInfo CreateSnapshot(const std::string& name, const VersionVector& version,
                                std::uint64_t creationTime,
                                const boost::uuids::uuid& scheduleId) override;
    void UpdateSnapshot(const SnapshotInfo& info) override;
    void DeleteSnapshot(std::uint32_t id) override;
    std::uint32_t GetNextSnapshotId() override;

private:
    TupleKeyStore* const store;
    const std::unique_ptr<SnapshotKvHelperBase> helper;
};
