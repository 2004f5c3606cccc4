#pragma once

// Calls a file-system actor sends to itself, mostly without waiting, so that the follow-up work
// of an operation runs as a separate message. Every implementation keeps this order.

#include "Common/FileId/FileId.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FsNotification.h"

class FileSystemSelf
{
public:
    virtual ~FileSystemSelf() = default;

    virtual void OnEntryMoved(const FileSystemManagerBase::MoveEntryParams& params) = 0;
    // `id` is gone.
    virtual void OnEntryDeleted(const FileId& id) = 0;
    // A remote change that concerns pinning.
    virtual void OnFsNotification(const FileId& id, FsNotificationType type) = 0;
    virtual void OnShareMoved(const FileId& id, const FileId& oldParentId,
                              const FileId& newParentId) = 0;
    virtual void OnShareEntryChanged(const FileId& id) = 0;
    virtual void InvalidatePathCache() = 0;
    // Carries on the copies of conflicts' losing sides that are still pending.
    virtual void CarryOnConflictedCopies() = 0;
};
