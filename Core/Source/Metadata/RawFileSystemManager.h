#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Metadata/RawFileSystemManagerCommon.h"

#include <memory>

// The raw manager of filespace versions above 4, whose backward records carry the backward keys
// of the chain.
class RawFileSystemManager : public RawFileSystemManagerCommon
{
public:
    using RawFileSystemManagerCommon::RawFileSystemManagerCommon;

    // ReadBwdRecordFull without the type, the backward key and the parent backward key.
    bool ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                       MutableBuffer* encryptedName, MutableBuffer* encryptedFwdKey) override;

    // The entry's first backward record: the parent id always, and each output that is not null.
    // nameIv is the stored name bytes widened with zero bytes to 12. An absent encrypted backward
    // key (not a directory) leaves that output empty. False when the entry has no backward record.
    bool ReadBwdRecordFull(const FileId& id, FileId* parentId, FsEntry::Type* type,
                           std::string* nameIv, MutableBuffer* encryptedName,
                           MutableBuffer* encryptedFwdKey, MutableBuffer* encryptedBwdKey,
                           MutableBuffer* encryptedParentBwdKey);
};

// The raw manager of the filespace version (0: the process's known version): below version 4 the
// version-3 one over the path records (it needs no node helpers), the version-4 one for 4.
std::unique_ptr<RawFileSystemManagerBase> CreateRawFileSystemManager(FilespaceVersion version,
                                                                     TupleKeyStore& store,
                                                                     const NodeKvHelper& helper);
