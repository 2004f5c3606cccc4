// Linking and unlinking a filespace: the workers the daemon owns, the link procedure that writes
// the request into the configuration and activates the filespace, and the unlink procedure.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/PocoUtils/ConfigProcessor.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "Zelto/Client/ActivationRequest.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/Client/DaemonDirectories.h"
#include "Zelto/Client/ZeltoServiceBase.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <filesystem>
#include <system_error>

namespace DaemonLinkLocal {

std::string ModeSuffix(const FileSystemModeParam& mode)
{
    switch (mode.mode)
    {
    case FileSystemMode::AllSnapshots:
        return " (all snapshots)";
    case FileSystemMode::SingleSnapshot:
        return " (snapshot id " + std::to_string(mode.snapshotId) + ")";
    default:
        return "";
    }
}

// Trailing separators dropped; a path below its root made absolute and, as far as it exists,
// canonical; separators only give the empty text.
std::string NormalizeMountPoint(std::string mountPoint)
{
    while (!mountPoint.empty() && (mountPoint.back() == '/' || mountPoint.back() == '\\'))
    {
        mountPoint.pop_back();
    }
    const std::filesystem::path path(mountPoint);
    if (path.relative_path().empty())
    {
        return mountPoint;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
    {
        return mountPoint;
    }
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.string() : canonical.string();
}

bool RunsAsService(const ZeltoServiceBase* service)
{
    return service != nullptr && service->IsRunningAsService();
}

} // namespace DaemonLinkLocal

using namespace DaemonLinkLocal;

Auth::UserCredentials MakeLoginCredentials(const ActivationRequest& request,
                                           const Auth::PrincipalKey& login,
                                           const SecureString* linkPassword)
{
    Auth::UserCredentials credentials;
    credentials.key = login;
    credentials.secret = linkPassword != nullptr ? *linkPassword : SecureString();
    credentials.tokens = request.tokens;
    credentials.filespaceKey = request.fsKey;
    credentials.crypto = request.crypto;
    return credentials;
}

std::shared_future<void> Daemon::LinkToFS(const LinkToFileSystemParams& params)
{
    SetLinkStatus({LinkState::Linking, LinkErrorCode::None, "Setting up the link procedure..."});
    return StartWorker([this, params] {
        // The final status is stored with the mutex still held: an unlink queued behind this
        // link must find "Linked" already written, never have its own result overwritten.
        std::lock_guard lock(mutex);
        RunLinkProcedure([this, &params] { LinkToFSInternal(params); },
                         {LinkState::Linked, LinkErrorCode::None, std::string()});
    });
}

std::shared_future<void> Daemon::UnlinkFromFS()
{
    Log(LogLevel::Info,
        "Unlink from filespace requested: ", configuration->getString("fileSystemName", ""));
    SetLinkStatus({LinkState::Unlinking, LinkErrorCode::None, "Unlinking from the Filespace..."});
    return StartWorker([this] { UnlinkFromFSInternal(); });
}

void Daemon::UnlinkFromFSInternal()
{
    std::lock_guard lock(mutex);
    ConfigProcessor::Transaction transaction(configProcessor.get());
    RunLinkProcedure(
        [this] {
            DeactivateFilespace();
            configuration->remove("fileSystemName");
            configuration->remove("user");
            ClearMountSettings();
        },
        {LinkState::Unlinked, LinkErrorCode::None, std::string()});
}

FileSystemModeParam Daemon::ReadFileSystemModeParam() const
{
    FileSystemModeParam mode;
    switch (configuration->getInt("fileSystemMode", 0))
    {
    case 1:
        mode.mode = FileSystemMode::SingleSnapshot;
        mode.snapshotId = static_cast<int32_t>(configuration->getUInt("snapshotId"));
        break;
    case 2:
        mode.mode = FileSystemMode::AllSnapshots;
        break;
    default:
        break;
    }
    return mode;
}

std::unique_ptr<MountParams> Daemon::MakeMountParams(const MountParamsBase& params)
{
    ValidateMountPointDriveLabel(params.label);
    auto mount = std::make_unique<MountParams>();
    mount->label = params.label;
    mount->mountPoint = NormalizeMountPoint(params.mountPoint);
    if (params.rootPoint)
    {
        mount->rootPoint = FsUtils::NormalizePath(*params.rootPoint).string();
    }
    mount->fuseAllowOther = configuration->getBool("fuseAllowOther", false);
    mount->skipAddToFavorites = configuration->getBool("skipAddToFavorites", false);
    mount->mountType = params.mountType;
    mount->selection = ReadFileSystemModeParam();
    mount->executablePath = configuration->getString("application.executablePath");
    mount->executableDir = configuration->getString("application.executableDir");
    mount->fileSystemName = configuration->getString("fileSystemName");
    mount->configPath = configuration->getString("configPath", "");
    mount->instanceId = GetInstanceId(*configuration);
    mount->runningAsService = RunsAsService(service);
    return mount;
}

void Daemon::LinkToFSInternal(const LinkToFileSystemParams& params)
{
    std::lock_guard lock(mutex);
    ConfigProcessor::Transaction transaction(configProcessor.get());

    const std::string previousMountPoint = configuration->getString("mountPoint", "");
    DeactivateFilespace();
    configuration->remove("fileSystemName");
    configuration->remove("user");
    ClearMountSettings();

    configuration->setString("fileSystemName", params.fileSystemName);
    configuration->setString("user", params.principal.name);
    configuration->setUInt("fileSystemMode", static_cast<unsigned>(params.mode));
    if (params.crypto.webServiceUrl)
    {
        configuration->setString("webServiceUrl", *params.crypto.webServiceUrl);
    }
    else if (RunsAsService(service))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("webServiceUrl is required when running as a service"));
    }
    if (params.mode == FileSystemMode::SingleSnapshot)
    {
        configuration->setUInt("snapshotId", static_cast<uint32_t>(params.snapshotId));
    }
    if (!params.rendezvousAddress.empty())
    {
        configuration->setString("rendezvousAddress", params.rendezvousAddress);
    }
    if (!params.rootPath.empty())
    {
        Poco::Path rootPath(params.rootPath);
        AppendInstanceDir(*configuration, rootPath);
        configuration->setString("rootPath", rootPath.toString());
    }
    if (!params.proxy.empty())
    {
        configuration->setString("proxy", params.proxy);
    }
    else
    {
        configuration->remove("proxy");
    }
    configuration->setBool("fuseAllowOther", params.fuseAllowOther);
    configuration->setBool("skipAddToFavorites", params.skipAddToFavorites);
    if (params.resetLocalFs)
    {
        configuration->setBool("resetLocalFs", true);
    }
    if (params.cacheLocationStrategy == CacheLocationStrategy::ResetCacheLocation)
    {
        configuration->setBool("resetCacheLocation", true);
    }
    else if (params.cacheLocationStrategy == CacheLocationStrategy::RequireCacheDirExists)
    {
        configuration->setBool("requireCacheDirExists", true);
    }
    if (params.syncStaleMetadata)
    {
        configuration->setBool("syncStaleMetadata", true);
    }

    std::unique_ptr<MountParams> mountParams;
    if (!params.noMount)
    {
        mountParams = MakeMountParams(params);
        if (mountParams->mountPoint.empty())
        {
            mountParams->mountPoint = previousMountPoint;
        }
    }

    const ActivationRequest request{params.principal,   params,        mountParams.get(),
                                    params.crypto,      params.tokens, params.fsKey,
                                    params.hubEndpoints};
    try
    {
        ActivateFilespace(request);
    }
    catch (const std::exception&)
    {
        // Only what this request wrote goes; settings the request merely switched on stay.
        configuration->remove("fileSystemName");
        configuration->remove("user");
        configuration->remove("fileSystemMode");
        if (params.mode == FileSystemMode::SingleSnapshot)
        {
            configuration->remove("snapshotId");
        }
        if (!params.mountPoint.empty())
        {
            ClearMountSettings();
        }
        for (const auto& [key, value] :
             {std::pair{"rendezvousAddress", &params.rendezvousAddress},
              std::pair{"rootPath", &params.rootPath}, std::pair{"proxy", &params.proxy}})
        {
            if (!value->empty())
            {
                configuration->remove(key);
            }
        }
        throw;
    }
    configuration->remove("syncStaleMetadata");
    if (RunsAsService(service))
    {
        if (service->PersistCredentials())
        {
            Log(LogLevel::Notice, "The credentials are persisted in the Credential Store");
        }
        else
        {
            Log(LogLevel::Warning,
                "The credentials could not be persisted in the Credential Store");
        }
    }
}

void Daemon::ActivateFilespace(const ActivationRequest& request)
{
    rootDir = SetUpRootDir(*configuration, *this);
    const std::string suffix = ModeSuffix(request.selection);
    const std::string fileSystemName = configuration->getString("fileSystemName", "");
    Log(LogLevel::Info, "Activating filespace ", fileSystemName, suffix);
    Log(LogLevel::Info, "Root path: ", rootDir.toString());

    Auth::PrincipalKey login = request.principal;
    try
    {
        CreateActorSystem();
        CreateRendezvousProxy();
        std::unique_ptr<Client> created = CreateClient();
        // The new client is in place before the one it replaces goes.
        std::swap(client, created);
        created.reset();

        if (!login.name.empty())
        {
            configuration->setString("user", login.name);
        }
        const Auth::UserCredentials credentials =
            MakeLoginCredentials(request, login, linkPassword.get());
        ClientStartParams start{&credentials, &request.selection, request.mountParams,
                                request.hubEndpoints};
        client->Start(start);
        if (FileSystemClientBase* fileSystemClient = client->GetFileSystemClient())
        {
            if (const std::shared_ptr<Auth::LoggedInUser> user =
                    fileSystemClient->GetLoggedInUser())
            {
                login = user->principal.key;
            }
        }
        activationMode = request.selection;
        configuration->remove("mountPoint");
        Log(LogLevel::Notice, "Activated filespace '", fileSystemName, "' with loginName '",
            login.name, "'", suffix);
    }
    catch (const std::exception&)
    {
        Log(LogLevel::Error, "Failed to activate '", fileSystemName, "' with loginName '",
            login.name, "'", suffix,
            "! Reason: ", CurrentExceptionToString("", ExceptionDetails::Brief));
        DeactivateFilespace();
        throw;
    }
}
