#pragma once

// The share notification handler of filespaces above version 4. A relevant change is a move or
// deletion of a virtual folder of the user's restricted view or of a share's root. Each update
// resets the path manager's shares and, when the view changed, tells the host which top paths
// (the share paths below the root point and every folder leading to them) went away and which
// appeared, and then the visible shares. Paths given to the host are relative to the root point;
// a share outside it contributes none.
//
//     SharesNotificationHandler shares(*pathManager, *hostOs, this, mountOptions);
//     shares.ScheduleUpdate(newShares);     // runs at once unless a run is suspended
//
// Used on the file-system actor's fiber only.

#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/PathManagerBase.h"
#include "FileSystem/Client/SharesNotificationHandlerBase.h"
#include "FileSystem/Client/SharesNotificationScheduable.h"
#include "FileSystem/Client/SharesNotificationScheduler.h"

#include <string>
#include <vector>

class Actor;

class SharesNotificationHandler : public SharesNotificationHandlerBase,
                                  public SharesNotificationScheduable
{
public:
    // REQUIRES: everything given outlives the handler; `rootPointSettings` is read at each
    // update, so a later root point applies.
    SharesNotificationHandler(PathManagerBase& pathManager, HostOS& hostOs, Actor* context,
                              const MountOptions& rootPointSettings);

    // True for a move (2) or deletion (3) in a restricted view whose entry is a virtual folder
    // of the view or a share's root.
    bool IsShareRelevant(const FsNotification& notification) override;
    // Schedules a full update and waits until it ran, then tells the host the entry's top paths
    // before and after the move, and the visible shares. The parents are not used. Throws what
    // the path lookups, the update or the host throw.
    void OnRemoteUpdatesShareMoved(const FileId& id, const FileId& parentA,
                                   const FileId& parentB) override;
    void ScheduleFullUpdate() override;
    void ScheduleUpdate(const ShareAccessList& shares) override;

    // Resets the path manager's shares; when it reports a changed view, tells the host the top
    // paths of the old and the new list and then the visible shares.
    void ProcessUpdate(const ShareAccessList& shares) override;
    void ProcessFullUpdate() override;

    // The top paths of a share list: for each share whose path resolves and lies below the root
    // point, its path below the root point and each leading part of it; each once, in ascending
    // byte order.
    std::vector<std::string> GetShareTopPaths(const ShareAccessList& shares);

private:
    // The entry's path below the root point and its leading parts, shortest first; empty when
    // the entry lies outside the root point or is the root point itself.
    std::vector<std::string> GetAncestorPaths(const FileId& id);
    void NotifyVisibleShares();

    PathManagerBase& pathManager;
    HostOS& hostOs;
    SharesNotificationScheduler scheduler;
    const MountOptions& rootPointSettings;
};
