#pragma once

#include "FileSystem/Auth/ShareAccess.h"

// The side of a share notification handler that does the work a SharesNotificationScheduler
// decides to run: rebuild the user's view from a share list, or from the full list the path
// manager holds. Called on the owning actor's fiber; either may suspend.
class SharesNotificationScheduable
{
public:
    virtual ~SharesNotificationScheduable() = default;

    virtual void ProcessUpdate(const ShareAccessList& shares) = 0;
    virtual void ProcessFullUpdate() = 0;
};
