#include "FileSystem/Client/SharesNotificationHandler.h"

#include "Common/Utils/FsUtils.h"

#include <algorithm>
#include <set>
#include <utility>

SharesNotificationHandler::SharesNotificationHandler(PathManagerBase& pathManager, HostOS& hostOs,
                                                     Actor* context,
                                                     const MountOptions& rootPointSettings)
    : pathManager(pathManager)
    , hostOs(hostOs)
    , scheduler(*this, context)
    , rootPointSettings(rootPointSettings)
{}

bool SharesNotificationHandler::IsShareRelevant(const FsNotification& notification)
{
    if (notification.type != FsNotificationType::PathMoved &&
        notification.type != FsNotificationType::PathDeleted)
    {
        return false;
    }
    const auto* entry = dynamic_cast<const FileNotification*>(&notification);
    if (entry == nullptr || !pathManager.IsShareOnlyView())
    {
        return false;
    }
    return pathManager.IsVirtualDir(entry->fileId) || pathManager.IsShareRoot(entry->fileId);
}

void SharesNotificationHandler::OnRemoteUpdatesShareMoved(const FileId& id, const FileId&,
                                                          const FileId&)
{
    std::vector<std::string> before = GetAncestorPaths(id);
    std::reverse(before.begin(), before.end());
    scheduler.ScheduleFullUpdate();
    scheduler.AwaitScheduled();
    const std::vector<std::string> after = GetAncestorPaths(id);
    hostOs.NotifyVisiblePathsChanged(before, after);
    NotifyVisibleShares();
}

void SharesNotificationHandler::ScheduleFullUpdate()
{
    scheduler.ScheduleFullUpdate();
}

void SharesNotificationHandler::ScheduleUpdate(const ShareAccessList& shares)
{
    scheduler.ScheduleUpdate(shares);
}

void SharesNotificationHandler::ProcessUpdate(const ShareAccessList& shares)
{
    std::vector<std::string> before = GetShareTopPaths(pathManager.GetShares());
    std::reverse(before.begin(), before.end());
    if (!pathManager.ResetSharesVisibility(shares))
    {
        return;
    }
    hostOs.NotifyVisiblePathsChanged(before, GetShareTopPaths(shares));
    NotifyVisibleShares();
}

void SharesNotificationHandler::ProcessFullUpdate()
{
    ProcessUpdate(pathManager.GetShares());
}

std::vector<std::string> SharesNotificationHandler::GetShareTopPaths(const ShareAccessList& shares)
{
    std::set<std::string> paths;
    for (const ShareAccess& share : shares)
    {
        std::vector<std::string> ancestors;
        try
        {
            ancestors = GetAncestorPaths(share.id);
        }
        catch (...)
        {
            // A share whose place in the tree cannot be read shows no path the host could use.
            continue;
        }
        paths.insert(std::make_move_iterator(ancestors.begin()),
                     std::make_move_iterator(ancestors.end()));
    }
    return {paths.begin(), paths.end()};
}

std::vector<std::string> SharesNotificationHandler::GetAncestorPaths(const FileId& id)
{
    const boost::filesystem::path full = pathManager.GetEntryPath(id);
    boost::filesystem::path below;
    if (!FsUtils::IsSubPath(rootPointSettings.rootPoint, full, &below))
    {
        return {};
    }
    std::vector<std::string> ancestors;
    boost::filesystem::path leading;
    for (const boost::filesystem::path& element : below)
    {
        leading /= element;
        ancestors.push_back(leading.generic_string());
    }
    return ancestors;
}

void SharesNotificationHandler::NotifyVisibleShares()
{
    hostOs.NotifySharesChanged(pathManager.GetVisibleShares(), pathManager.IsShareOnlyView());
}
