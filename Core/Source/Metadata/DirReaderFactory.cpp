// The choice of the version's directory reader, apart from DirReader.cpp: the reader of the
// later versions includes no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/DirReader.h"
#include "Metadata/V4/DirReader.h"

#include <memory>
#include <utility>

// Reads the process's filespace version at the time of the call, so the version has to be known
// before a reader is made. The arguments go on unchanged, and the reader keeps the raw pointers
// without owning them.
std::unique_ptr<DirReaderBase>
CreateDirReader(std::int32_t snapshotId, NodeId nodeId, FsCryptoContextBase* cryptoContext,
                const FileMetadataKvHelperBase* metadataHelper,
                const FileAttributeKvHelperWrapperBase* attributeHelper,
                FileSystemInternal* fileSystem, RawFileSystemManagerBase* rawManager,
                const NodeKvHelper* nodeHelpers, ActorRef metaStore)
{
    // The bound is inclusive: version 4 still gets V4::DirReader, version 5 is the first to get
    // DirReader.
    if (CurrentFilespaceContext().GetFilespaceVersion() <= FilespaceVersion::V4)
    {
        return std::make_unique<V4::DirReader>(snapshotId, nodeId, cryptoContext, metadataHelper,
                                               attributeHelper, fileSystem, rawManager, nodeHelpers,
                                               std::move(metaStore));
    }
    // Unqualified, the name means the global DirReader, not the class of the same name in V4.
    return std::make_unique<DirReader>(snapshotId, nodeId, cryptoContext, metadataHelper,
                                       attributeHelper, fileSystem, rawManager, nodeHelpers,
                                       std::move(metaStore));
}
