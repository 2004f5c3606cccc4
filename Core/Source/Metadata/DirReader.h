#pragma once

#include "Actors/ActorRef.h"
#include "Metadata/DirReaderCommon.h"

#include <cstdint>
#include <memory>

// The directory reader of filespace versions above 4: forward values in the layout of the
// version's forward helper, names encrypted under the entry's backward key with the name IV.
class DirReader : public DirReaderCommon
{
public:
    using DirReaderCommon::DirReaderCommon;

    ParsedEntry ParseEntry(const ConstTuple& key, const ConstTuple& value,
                           const SecureString& directoryKey) override;
    bool DecryptEntryName(const std::pair<LinkId, FileId>& ids, const std::string& encryptedName,
                          const std::string& nameIv, const SecureString& directoryKey,
                          std::string* name) override;
};

// The reader of the process's filespace version: DirReader above version 4, V4::DirReader for
// versions 3 and 4. Throws AssertionFailedException while the version is not known.
std::unique_ptr<DirReaderBase>
CreateDirReader(std::int32_t snapshotId, NodeId nodeId, FsCryptoContextBase* cryptoContext,
                const FileMetadataKvHelperBase* metadataHelper,
                const FileAttributeKvHelperWrapperBase* attributeHelper,
                FileSystemInternal* fileSystem, RawFileSystemManagerBase* rawManager,
                const NodeKvHelper* nodeHelpers, ActorRef metaStore);
