#include "Zelto/Client/Client.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/FileSystem.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "MetaStore/Common/BasicSettings.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <chrono>
#include <thread>

namespace ClientLocal {

void WaitWhileConditionSet(const char* condition)
{
    while (IsDebugConditionSet(condition))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace ClientLocal

Client::Client(const SystemContext& context, MountFactory mountFactory)
    : Logger("Client")
    , context(context)
    , mountFactory(std::move(mountFactory))
    , settings(std::make_unique<BasicSettings>())
{}

Client::~Client()
{
    ExecuteGuarded([this] { Stop(); },
                   [this](std::exception_ptr error) {
                       Log(LogLevel::Error, "Failed to stop the client: ",
                           ExceptionToString(error, "", ExceptionDetails::Brief));
                   });
}

void Client::Start(const ClientStartParams& params)
{
    if (!context.configuration->getBool("memfs", false))
    {
        // The hub-connected filespace client and its server discovery are not part of this
        // build; only the in-memory filespace can be linked.
        THROW_EXCEPTION(NotImplementedException(
            "No filespace client for a hub-connected filespace is available; link with "
            "\"memfs\" set to true."));
    }
    StartFilespace(params);
}

void Client::StartFilespace(const ClientStartParams& params)
{
    fileSystemClient = CreateFileSystemClient();
    const FileSystemModeParam mode = params.mode != nullptr ? *params.mode : FileSystemModeParam();
    StartOptions options;
    options.mountKind = static_cast<uint8_t>(mode.mode);
    if (mode.snapshotId >= 0)
    {
        options.snapshotId = static_cast<uint32_t>(mode.snapshotId);
    }
    static const Auth::UserCredentials noCredentials;
    fileSystemClient->Start(params.credentials != nullptr ? *params.credentials : noCredentials,
                            options);
    if (params.mount == nullptr)
    {
        return;
    }
    context.stageCallback(FileSystemClientBase::Stage::Starting, "Mounting the Filespace...");
    ClientLocal::WaitWhileConditionSet("SlowDownLinking");
    Mount(params.mount);
}

std::unique_ptr<FileSystemClientBase> Client::CreateFileSystemClient()
{
    const std::string fileSystemName = context.configuration->getString("fileSystemName");
    settings->Set("fileSystemName", fileSystemName);
    settings->Set("proxy", context.configuration->getString("proxy", ""));
    MemFileSystemClientParams params;
    params.actorSystem = context.actorSystem;
    params.fileSystemName = fileSystemName;
    params.filespaceVersion =
        FilespaceVersion(static_cast<uint16_t>(context.configuration->getUInt("version", 10)));
    params.processConfig = context.configuration;
    params.basicSettings = settings.get();
    return std::make_unique<MemFileSystemClient>(std::move(params));
}

void Client::Stop()
{
    if (!fileSystemClient)
    {
        return;
    }
    fileSystemClient->PrepareUnmount();
    context.stageCallback(FileSystemClientBase::Stage::Stopping, "Unmounting the Filespace...");
    if (mount)
    {
        if (mount->IsMounted())
        {
            mount->Unmount();
        }
        mount.reset();
    }
    ClientLocal::WaitWhileConditionSet("SlowDownUnlinking");
    fileSystemClient.reset();
}

void Client::Mount(const MountParams* params)
{
    if (mount && mount->IsMounted())
    {
        THROW_EXCEPTION(InvalidStateException("Already mounted"));
    }
    if (IsPasswordChangeRequired())
    {
        THROW_EXCEPTION(InvalidStateException("Password must be changed before mounting the "
                                              "filespace. Link with the `--no-mount` option."));
    }
    mount = mountFactory(params, context.actorSystem, fileSystemClient.get());
    try
    {
        mount->Mount();
    }
    catch (...)
    {
        const auto error = std::current_exception();
        ExecuteSafe([this] { mount.reset(); });
        std::rethrow_exception(error);
    }
}

void Client::Unmount()
{
    if (mount && mount->IsMounted())
    {
        mount->Unmount();
        mount.reset();
    }
}

bool Client::IsMounted() const
{
    return mount && mount->IsMounted();
}

void Client::SyncAll()
{
    if (fileSystemClient)
    {
        fileSystemClient->GetFileSystem()->SyncAll();
    }
}

void Client::SuspendSync()
{
    if (fileSystemClient)
    {
        fileSystemClient->GetFileSystem()->SuspendSync();
    }
}

void Client::ResumeSync()
{
    if (fileSystemClient)
    {
        fileSystemClient->GetFileSystem()->ResumeSync();
    }
}

void Client::ChangeObjectStoreParams(const FileSystemInitParams& params)
{
    fileSystemClient->ChangeObjectStoreParams(params);
}

bool Client::IsPasswordChangeRequired() const
{
    return fileSystemClient && fileSystemClient->IsPasswordChangeRequired();
}

std::string Client::GetMountPoint() const
{
    return IsMounted() ? mount->GetMountPoint() : std::string();
}

std::string Client::GetMountPointAlias() const
{
    return IsMounted() ? mount->GetMountPointAlias() : std::string();
}

std::string Client::GetRootPoint() const
{
    return IsMounted() ? fileSystemClient->GetMountOptions().rootPoint : std::string();
}

ExecutableVersion::SemVer Client::GetServerVersion() const
{
    // The in-memory filespace has no hub whose version could be known.
    return ExecutableVersion::SemVer();
}

PathPair Client::GetClientDir() const
{
    return clientDir;
}

FileSystemClientBase* Client::GetFileSystemClient() const
{
    return fileSystemClient.get();
}
