#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntryState.h"

namespace FileStore {

// What the file system asks a file store about files beyond their data and metadata records.
// The operations keep this order: the dispatch of method calls relies on it.
class FileNodeManagerInternal
{
public:
    virtual ~FileNodeManagerInternal() = default;

    // Whether another client holds unsynchronised data of the file, and whether it looks stuck.
    virtual FsEntryState::RemoteData GetRemoteUploadState(const FileId& id) = 0;
    // Returns once every cache invalidation sent to the store before this call is applied.
    virtual void AwaitAllPendingInvalidates() = 0;
};

} // namespace FileStore
