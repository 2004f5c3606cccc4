// The file-system actor's mount state: the root point, the mount and unmount events, and the
// state of the local block cache. The host is told about entries only while notifications are
// on, from the first root point to the next unmount.

#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/FileSystemActor.h"

void FileSystemActor::SetCacheRunning(bool running)
{
    PROFILE_FUNCTION();
    hostOs->NotifyCacheStateChanged(running);
    if (running)
    {
        pinningManager->OnCacheEnabled();
    }
    else
    {
        pinningManager->OnCacheDisabled();
    }
}

void FileSystemActor::OnRootPointSet(const std::string& rootPoint)
{
    PROFILE_FUNCTION();
    mountOptions.rootPoint = rootPoint;
    // A missing folder is only logged: the host may create it, and the observers must learn the
    // root point either way.
    CheckRootPoint();
    if (GetLogger().IsEnabled(LogLevel::Info))
    {
        GetLogger().Log(LogLevel::Info, "Enabling filesystem notifications");
    }
    notificationRootPoint = rootPoint;
    if (notifications)
    {
        notifications->SetEnabled(true);
    }
    mountPointChanged = false;
    mountTypeChanged = false;
    for (const RootPointChangedEvent::Handler& observer : rootPointObservers)
    {
        (*observer)(mountOptions.rootPoint);
    }
}

void FileSystemActor::OnMounted(const MountOptions& options)
{
    PROFILE_FUNCTION();
    mountedOptions = options;
    mountedOptions->rootPoint = mountOptions.rootPoint;
    optionsAtMount = mountOptions;
    mountError.reset();
    SetFileStoreCaching(true);
    pinningManager->OnMounted();
}

void FileSystemActor::OnUnmounted(const std::optional<MountError>& error)
{
    PROFILE_FUNCTION();
    if (notifications && notifications->IsEnabled())
    {
        if (GetLogger().IsEnabled(LogLevel::Info))
        {
            GetLogger().Log(LogLevel::Info, "Disabling filesystem notifications");
        }
        notifications->SetEnabled(false);
    }
    mountedOptions.reset();
    optionsAtMount.reset();
    mountError = error;
    SetFileStoreCaching(false);
    pinningManager->OnUnmounted();
}
