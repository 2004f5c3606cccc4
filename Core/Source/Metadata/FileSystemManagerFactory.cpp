// The choice of the version's manager, apart from FileSystemManager.cpp: the manager of the
// latest versions includes no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/V10/FileSystemManager.h"
#include "Metadata/V3/FileSystemManager.h"
#include "Metadata/V4/FileSystemManager.h"

#include <memory>
#include <utility>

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
