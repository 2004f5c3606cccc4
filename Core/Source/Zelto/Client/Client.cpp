#include "Zelto/Client/Client.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/FileSystem.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "MetaStore/Common/BasicSettings.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <chrono>
#include <thread>

namespace ClientLocal {

void WaitWhileConditionSet(const std::string& condition)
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
    // The daemon stops the client before deleting it, so this normally has nothing to do.
    ExecuteSafe([this] { Stop(); });
}

void Client::ReportStage(FileSystemClientBase::Stage stage, const std::string& message)
{
    context.stageCallback(stage, message);
}

void Client::Start(const ClientStartParams& params)
{
    if (!context.configuration->getBool("memfs", false))
    {
        // Hub discovery and the hub-connected filespace client are not part of this build.
        THROW_EXCEPTION(InvalidStateException(
            "No filespace client is available to link a hub-connected filespace: the "
            "hub-connected filespace client is not part of this build; set \"memfs\" to link an "
            "in-memory filespace."));
    }
    // The in-memory filespace has neither a hub to discover nor a client directory.
    StartFilespace(params);
}

void Client::CreateFileSystemClient()
{
    Poco::Util::LayeredConfiguration& configuration = *context.configuration;
    const std::string fileSystemName = configuration.getString("fileSystemName");
    settings->Set("fileSystemName", fileSystemName);
    settings->Set("proxy", configuration.getString("proxy", ""));

    MemFileSystemClientParams memParams;
    memParams.actorSystem = context.actorSystem;
    memParams.fileSystemName = fileSystemName;
    memParams.filespaceVersion =
        FilespaceVersion(static_cast<std::uint16_t>(configuration.getUInt("version", 10)));
    memParams.processConfig = &configuration;
    memParams.basicSettings = settings.get();
    fileSystemClient.reset();
    fileSystemClient = std::make_unique<MemFileSystemClient>(std::move(memParams));
}

void Client::StartFilespace(const ClientStartParams& params)
{
    if (params.credentials == nullptr || params.mode == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "the start needs credentials and a mode");
    }
    CreateFileSystemClient();
    StartOptions options;
    options.mountKind = static_cast<std::uint8_t>(params.mode->mode);
    options.snapshotId = static_cast<std::uint32_t>(params.mode->snapshotId);
    fileSystemClient->Start(*params.credentials, options);
    if (params.mount == nullptr)
    {
        return;
    }
    ReportStage(FileSystemClientBase::Stage::Starting, "Mounting the Filespace...");
    ClientLocal::WaitWhileConditionSet("SlowDownLinking");
    Mount(params.mount);
}

void Client::Stop()
{
    if (fileSystemClient)
    {
        fileSystemClient->PrepareUnmount();
        ReportStage(FileSystemClientBase::Stage::Stopping, "Unmounting the Filespace...");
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
}

void Client::Mount(const MountParams* params)
{
    if (mount && mount->IsMounted())
    {
        THROW_EXCEPTION(InvalidStateException("Already mounted"));
    }
    if (!fileSystemClient)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace is not started"));
    }
    if (IsPasswordChangeRequired())
    {
        THROW_EXCEPTION(
            InvalidStateException("Password must be changed before mounting the filespace. Link "
                                  "with the `--no-mount` option."));
    }
    mount = mountFactory(params, context.actorSystem, fileSystemClient.get());
    try
    {
        mount->Mount();
    }
    catch (...)
    {
        ExecuteSafe([this] { mount.reset(); });
        throw;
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
    if (FileSystem* fileSystem = fileSystemClient ? fileSystemClient->GetFileSystem() : nullptr)
    {
        fileSystem->SyncAll();
    }
}

void Client::SuspendSync()
{
    if (FileSystem* fileSystem = fileSystemClient ? fileSystemClient->GetFileSystem() : nullptr)
    {
        fileSystem->SuspendSync();
    }
}

void Client::ResumeSync()
{
    if (FileSystem* fileSystem = fileSystemClient ? fileSystemClient->GetFileSystem() : nullptr)
    {
        fileSystem->ResumeSync();
    }
}

void Client::ChangeObjectStoreParams(const FileSystemInitParams& params)
{
    fileSystemClient->ChangeObjectStoreParams(params);
}

bool Client::IsPasswordChangeRequired() const
{
    return fileSystemClient->IsPasswordChangeRequired();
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
    // Only a hub-connected filespace has a server to ask.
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
