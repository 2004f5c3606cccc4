#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Metadata/FileSystemManagerV6Plus.h"

#include <memory>

// Filespace versions 11 and 12: an entry has a link id of its own beside its node's file id,
// tied by the link record (2, file id, 25, link id) that creation writes in the entry's batch.
// A move or rename keeps the entry's link id, so a directory's children (keyed by it) stay put.
class FileSystemManager : public FileSystemManagerV6Plus
{
public:
    using FileSystemManagerV6Plus::FileSystemManagerV6Plus;

    FsManager::EntryKey Create(const CreateEntryParams& params) override;
    std::pair<LinkId, FileId> GenerateEntryIds(const CreateEntryParams& params) override;
    Tuple MakeFwdValue(const FwdValueParams& params) const override;

protected:
    // The node's link records (2, file id, 25, link id).
    std::vector<LinkId> GetNodeLinkIds(const FileId& fileId) override;
    // The base pointer has a record of its own: every metadata put is a change.
    bool QuietOnSameBasePointer() const override { return false; }
    void AddCreationRecords(std::vector<KeyValue>& records,
                            const FsManager::EntryKey& created) override;
};

// The manager of the filespace version (0: the process's known version): V3::FileSystemManager
// below version 4 (over the store, the crypto context, the directory reader and the node id
// alone), V4::FileSystemManager for version 4, V10::FileSystemManager for versions 5 to 10,
// FileSystemManager above. The arguments are FileSystemManagerCommon's.
std::unique_ptr<FileSystemManagerBase>
MakeFileSystemManager(FilespaceVersion version, TupleKeyStore& store, MetaStoreBase& procedures,
                      NodeId nodeId, std::int32_t snapshotId, FsCryptoContextBase* cryptoContext,
                      const NodeKvHelper* helpers,
                      const FileAttributeKvHelperWrapperBase* attributeHelper,
                      std::unique_ptr<DirReaderBase> dirReader);
