#pragma once

#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "Metadata/FsNotification.h"

// Keeps the view of a user who sees only the entries shared with him in step with share changes
// made elsewhere: entries moved or deleted by other clients, and a new list of the user's
// shares. The file-system actor owns one, made by filespace version, and calls it on its own
// fiber only; the work may suspend while it waits on other actors.
class SharesNotificationHandlerBase
{
public:
    virtual ~SharesNotificationHandlerBase() = default;

    // Whether a file-system notification can change the user's view of shares.
    virtual bool IsShareRelevant(const FsNotification& notification) = 0;
    // A relevant entry moved from one parent to the other (in the notification's order).
    virtual void OnRemoteUpdatesShareMoved(const FileId& id, const FileId& parentA,
                                           const FileId& parentB) = 0;
    // Rebuilds the view from the path manager's current share list, later or at once.
    virtual void ScheduleFullUpdate() = 0;
    // Rebuilds the view from a new share list, later or at once.
    virtual void ScheduleUpdate(const ShareAccessList& shares) = 0;
};
