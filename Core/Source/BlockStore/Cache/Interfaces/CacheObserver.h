#pragma once

#include "Common/FileId/FileId.h"

namespace BlockStore {

// Told by the local block cache ("DataCache") what happens to the cached data of files, so that
// the file system can keep its dirty-path and pinning bookkeeping. Served by the observer actor;
// every implementation keeps the operations in this order.
class CacheObserver
{
public:
    virtual ~CacheObserver() = default;

    // The file has cached data not yet uploaded.
    virtual void OnFileDirty(const FileId& id) = 0;
    // The file has no data left to upload.
    virtual void OnFileClean(const FileId& id) = 0;
    // Pinned data of the file was lost.
    virtual void OnFileUnpinned(const FileId& id) = 0;
    // All pinned data was lost.
    virtual void OnAllUnpinned() = 0;
};

} // namespace BlockStore
