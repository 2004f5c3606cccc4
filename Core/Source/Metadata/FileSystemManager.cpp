#include "Metadata/FileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/FileIdGeneratorBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/V10/FileSystemManager.h"
#include "Metadata/V3/FileSystemManager.h"
#include "Metadata/V4/FileSystemManager.h"

FsManager::EntryKey FileSystemManager::Create(const CreateEntryParams& params)
{
    return ProfiledCreate("FileSystemManager::Create", params);
}

std::pair<LinkId, FileId> FileSystemManager::GenerateEntryIds(const CreateEntryParams& params)
{
    if (params.explicitId)
    {
        return {*params.explicitId, *params.explicitId};
    }
    const FileId fileId = Generator().GenerateFileId(::EntryKey{params.parentId, params.name});
    const LinkId linkId = Generator().GenerateFileId(::EntryKey::Empty());
    return {linkId, fileId};
}

Tuple FileSystemManager::MakeFwdValue(const FwdValueParams& params) const
{
    return Helpers().GetFwdHelper().MakeValue(params);
}

void FileSystemManager::AddCreationRecords(std::vector<KeyValue>& records,
                                           const FsManager::EntryKey& created)
{
    // In the entry's own batch: an entry without its link record cannot be found from its node.
    records.emplace_back(NodeKvHelper::NodeRefHelper::MakeKey(created.fileId, created.linkId),
                         NodeKvHelper::NodeRefHelper::MakeValue());
}

std::unique_ptr<FileSystemManagerBase>
MakeFileSystemManager(FilespaceVersion version, TupleKeyStore& store, MetaStoreBase& procedures,
                      NodeId nodeId, std::int32_t snapshotId, FsCryptoContextBase* cryptoContext,
                      const NodeKvHelper* helpers,
                      const FileAttributeKvHelperWrapperBase* attributeHelper,
                      std::unique_ptr<DirReaderBase> dirReader)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V3::FileSystemManager>(store, cryptoContext, std::move(dirReader),
                                                       nodeId);
    }
    if (version == FilespaceVersion::V4)
    {
        return std::make_unique<V4::FileSystemManager>(store, procedures, nodeId, snapshotId,
                                                       cryptoContext, helpers, attributeHelper,
                                                       std::move(dirReader));
    }
    if (version <= FilespaceVersion::V10)
    {
        return std::make_unique<V10::FileSystemManager>(store, procedures, nodeId, snapshotId,
                                                        cryptoContext, helpers, attributeHelper,
                                                        std::move(dirReader));
    }
    return std::make_unique<FileSystemManager>(store, procedures, nodeId, snapshotId, cryptoContext,
                                               helpers, attributeHelper, std::move(dirReader));
}
