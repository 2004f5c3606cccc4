// The control callbacks of the file-system actor: the object store's connection, the shown
// root, the root-point observers and the user's access changes.

#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/Audit/AddAuditDirShare.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/SharesNotificationHandlerBase.h"

#include <algorithm>
#include <utility>

void FileSystemActor::SetObjectStoreConnected(bool connected)
{
    PROFILE_FUNCTION();
    objectStoreConnected = connected;
    // Two empty lists: the host refreshes the root, whose listing may depend on the connection.
    hostOs->NotifyVisiblePathsChanged({}, {});
    hostOs->NotifyConnectionStateChanged(connected);
}

bool FileSystemActor::IsVirtualRoot() const
{
    PROFILE_FUNCTION();
    return pathManager->IsShareOnlyView();
}

void FileSystemActor::RegisterRootPointObserver(const RootPointChangedEvent::Handler& handler)
{
    PROFILE_FUNCTION();
    if (std::find(rootPointObservers.begin(), rootPointObservers.end(), handler) ==
        rootPointObservers.end())
    {
        rootPointObservers.push_back(handler);
    }
    // Every observer hears the root point again, so one registered twice hears it twice.
    for (const RootPointChangedEvent::Handler& observer : rootPointObservers)
    {
        (*observer)(mountOptions.rootPoint);
    }
}

void FileSystemActor::DeregisterRootPointObserver(const RootPointChangedEvent::Handler& handler)
{
    PROFILE_FUNCTION();
    const auto found = std::find(rootPointObservers.begin(), rootPointObservers.end(), handler);
    if (found != rootPointObservers.end())
    {
        rootPointObservers.erase(found);
    }
}

void FileSystemActor::OnAccessChanged(std::vector<ShareAccess> shares)
{
    PROFILE_FUNCTION();
    // The identity layer knows nothing of the audit directory: its share comes from the key
    // published in the settings.
    sharesHandler->ScheduleUpdate(
        AddAuditDirShare(GetLogger(), ToAuditDirAccess(auditDirCryptoKey), shares));
    pinningManager->OnSharesChanged();
}
