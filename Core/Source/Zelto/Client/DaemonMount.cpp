#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/PocoUtils/ConfigProcessor.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingName.h"
#include "Platform/Unix/ProcessTermination.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/Client/ZeltoServiceBase.h"

#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/LayeredConfiguration.h>

#include <exception>

namespace DaemonMountLocal {

constexpr const char* notLinkedText = "You need to link to a filespace first.";
constexpr const char* labelSection = "FileSystem";
constexpr const char* labelName = "MountPointWindowsLabel";

} // namespace DaemonMountLocal

bool Daemon::IsLinked() const
{
    return client && !configuration->getString("fileSystemName", "").empty();
}

void Daemon::MountFS(const MountParamsBase& params)
{
    std::lock_guard lock(mutex);
    if (!IsLinked())
    {
        THROW_EXCEPTION(InvalidStateException(DaemonMountLocal::notLinkedText));
    }
    if (client->IsMounted())
    {
        THROW_EXCEPTION(InvalidStateException("Already mounted, unmount first."));
    }
    ConfigProcessor::Transaction transaction(configProcessor.get());
    configuration->setBool("fuseAllowOther", params.fuseAllowOther);
    configuration->setBool("skipAddToFavorites", params.skipAddToFavorites);
    const std::unique_ptr<MountParams> mountParams = MakeMountParams(params);
    std::exception_ptr failure;
    try
    {
        client->Mount(mountParams.get());
        configuration->remove("mountPoint");
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (failure)
    {
        ClearMountSettings();
        std::rethrow_exception(failure);
    }
}

void Daemon::UnmountFS()
{
    std::lock_guard lock(mutex);
    if (configuration->getString("fileSystemName", "").empty())
    {
        THROW_EXCEPTION(InvalidStateException(DaemonMountLocal::notLinkedText));
    }
    Log(LogLevel::Info, "Unmount requested.");
    ConfigProcessor::Transaction transaction(configProcessor.get());
    ClearMountSettings();
    if (IsLinked())
    {
        client->Unmount();
    }
}

void Daemon::SyncFS()
{
    std::lock_guard lock(mutex);
    if (!client)
    {
        THROW_EXCEPTION(InvalidStateException("There is no active client."));
    }
    client->SyncAll();
}

void Daemon::SuspendFSSync()
{
    std::lock_guard lock(mutex);
    if (!client)
    {
        THROW_EXCEPTION(InvalidStateException("There is no active client."));
    }
    client->SuspendSync();
}

void Daemon::ResumeFSSync()
{
    std::lock_guard lock(mutex);
    if (!client)
    {
        THROW_EXCEPTION(InvalidStateException("There is no active client."));
    }
    client->ResumeSync();
}

void Daemon::ReconfigureObjectStore(const FileSystemInitParams& params)
{
    std::lock_guard lock(mutex);
    if (!IsLinked())
    {
        THROW_EXCEPTION(InvalidStateException(DaemonMountLocal::notLinkedText));
    }
    client->ChangeObjectStoreParams(params);
}

void Daemon::RequestTermination()
{
    std::lock_guard lock(mutex);
    Log(LogLevel::Info, "Requesting process termination.");
    TerminateProcessOnce("");
}

bool Daemon::IsRunningAsService() const
{
    return service != nullptr && service->IsRunningAsService();
}

void Daemon::ValidateMountPointDriveLabel(const std::optional<std::string>& label) const
{
    if (!label)
    {
        return;
    }
    if (settingsBuilder == nullptr)
    {
        THROW_EXCEPTION(InternalErrorException("No setting definitions to check the drive label"));
    }
    const auto& definition = settingsBuilder->FindDefinition(DaemonMountLocal::labelSection,
                                                             DaemonMountLocal::labelName);
    const Config::Setting setting(
        Config::JoinSettingName(DaemonMountLocal::labelSection, DaemonMountLocal::labelName),
        *label);
    if (!definition.IsValid(setting))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid mount point drive label."));
    }
}

void Daemon::ClearMountSettings()
{
    for (const char* key : {"mountPoint", "fuseAllowOther", "skipAddToFavorites", "mountType"})
    {
        configuration->remove(key);
    }
}
