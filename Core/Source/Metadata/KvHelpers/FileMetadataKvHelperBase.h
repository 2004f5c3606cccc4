#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/FileMetadata.h"

#include <functional>
#include <memory>

// The global and local metadata records of files, with the local metadata index, for one
// filespace version. Immutable after construction; used from any thread without locks.
class FileMetadataKvHelperBase
{
public:
    virtual Tuple MakeGlobalMetadataKey(const FileId& id) const = 0;
    virtual TupleRange MakeGlobalMetadataRange() const = 0;
    virtual Tuple MakeLocalMetadataKey(NodeId node, const FileId& id) const = 0;
    virtual TupleRange MakeLocalMetadataRange(NodeId node) const = 0;
    virtual KeyValue CreateLocalMetadataIndex(const ConstKeyValue& record) const = 0;
    virtual Tuple LocalMetadataKeyFromIndex(const ConstTuple& key) const = 0;
    virtual FileId GetFileId(const ConstTuple& key) const = 0;
    virtual bool IsMetadataKey(const ConstTuple& key) const = 0;
    virtual bool IsGlobalMetadataKey(const ConstTuple& key) const = 0;
    virtual bool IsLocalMetadataKey(const ConstTuple& key) const = 0;
    virtual ~FileMetadataKvHelperBase() = default;
    // A predicate that tells observers which changed keys are file metadata; it stays valid
    // after the helper is destroyed.
    virtual std::function<bool(const ConstTuple&)> GetMetadataNotificationFilter() const = 0;
    virtual Tuple MakeMetadataValue(const FileMetadata& metadata) const = 0;
    virtual FileMetadata ParseMetadataValue(const ConstTuple& value) const = 0;
};

// The helper of the filespace version: V3::FileMetadataKvHelper below version 4, else a
// FileMetadataKvHelper. An unset version (0) is first replaced by the process's filespace
// version; throws AssertionFailedException "Querying the filespace version before it is known."
// when both are unset.
std::unique_ptr<FileMetadataKvHelperBase> CreateFileMetadataKvHelper(FilespaceVersion version);
