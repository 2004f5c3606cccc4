#include "Actors/ActorLiveness.h"
#include "Actors/CallActor.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// A new filespace's initialisation, a running one's object-store change and the parameter map
// both hand the initialisation manager.

namespace FileSystemClientInitLocal {

constexpr const char* LegacyAuthenticationCondition = "InitializeLegacyAuthentication";
constexpr const char* LegacyAuthenticationMechanism = "DEFAULT";

std::string ValueOr(const FileSystemInitParams& params, const std::string& key)
{
    const auto found = params.find(key);
    return found != params.end() ? found->second : std::string();
}

std::string BriefText(const std::exception_ptr& error)
{
    return ExceptionToString(error, "", ExceptionDetails::Brief);
}

// A clean-up of the initialisation, run when its scope is left. It also runs while an earlier
// failure unwinds, where a second exception cannot travel: a failing clean-up is logged and
// swallowed, so the caller gets the first error and the clean-ups after this one still run.
ScopedAction InitCleanup(const Logger& logger, const char* what, std::function<void()> action)
{
    return ScopedAction([&logger, what, action = std::move(action)] {
        ExecuteGuarded(action, [&logger, what](std::exception_ptr error) {
            logger.Log(LogLevel::Error, "Failed to ", what,
                       " after the filespace initialization! Reason: ", BriefText(error));
        });
    });
}

} // namespace FileSystemClientInitLocal

void FileSystemClient::InitializeFileSystem(const FileSystemInitParams& initParams)
{
    using namespace FileSystemClientInitLocal;
    // The teardown at the end would refuse a running filespace after the initialisation had
    // already been written: refuse before anything is done.
    if (started)
    {
        THROW_EXCEPTION(InvalidStateException("A started filespace cannot be initialized!"));
    }
    startOptions = StartOptions();
    Auth::UserCredentials root;
    root.key.name = "root";
    {
        const auto password = initParams.find("password");
        if (password != initParams.end())
        {
            root.secret = SecureString(password->second.begin(), password->second.end());
        }
    }
    const FilespaceVersion version = GetFilespaceVersion(initParams);
    SetupMetadataEnv(root, version, ValueOr(initParams, "encryptionMode"));
    const ScopedAction teardown = InitCleanup(*this, "tear the metadata environment down", [this] {
        // The environment comes down even when its store's services refuse to stop: what is
        // left running would keep the next start from setting it up anew.
        std::exception_ptr servicesError;
        try
        {
            if (metadataServices)
            {
                metadataServices->StopServices();
            }
        }
        catch (...)
        {
            servicesError = std::current_exception();
        }
        TearDownMetadataEnv();
        if (servicesError)
        {
            std::rethrow_exception(servicesError);
        }
    });

    if (IsFilespaceInitialized())
    {
        THROW_EXCEPTION(InvalidStateException("The filespace is already initialized!"));
    }
    if (IsDebugConditionSet(LegacyAuthenticationCondition))
    {
        authMechanism = LegacyAuthenticationMechanism;
    }
    const std::shared_ptr<ServerCryptoConfig> serverCrypto = CreateServerCryptoConfig();
    // Armed before the session is made: a session creation that fails after its principal
    // manager proxy was made must not leave the proxy running.
    const ScopedAction sessionStop =
        InitCleanup(*this, "stop the user session", [this] { StopUserSession(); });
    CreateUserSessionActor(serverCrypto);

    if (!initManager)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace initialization manager is missing."));
    }
    userCrypto = initManager->Init(userSession, initParams);
    {
        const ScopedAction logout = InitCleanup(*this, "log the user out", [this] {
            if (IsStartingOrRunning(configManager))
            {
                ExternalQuery<>::AwaitCall(0, configManager,
                                           &ClientConfigManagerBase::ResetCryptoConfig);
            }
            UserSessionLogout();
        });
        WriteInitialSettings();
    }

    try
    {
        metadataServices->StartServices(configManager);
        ExternalQuery<>::AwaitCall(0, metadataServices->GetKeyStore(),
                                   &SynchronizerControl::Synchronize);
    }
    catch (const std::exception&)
    {
        // The settings are in the local store, which hands them to the hub at the next start.
        Log(LogLevel::Warning, "Failed to synchronize the filespace initialization! Reason: ",
            BriefText(std::current_exception()));
    }
}

void FileSystemClient::WriteInitialSettings()
{
    try
    {
        const Config::SettingList initial = {
            Config::Setting("FileSystem.DefaultMountPointScheme", std::string("SystemPath")),
            Config::Setting("FileSystem.MultiLoginEnabled", std::uint32_t{1}),
            Config::Setting("FileSystem.ForbidSpecialCharacters", std::uint32_t{1}),
            Config::Setting("SnapshotScheduler.DefaultSchedulesState", std::uint32_t{2}),
        };
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::SetGlobalConfig, initial,
                                   ConfigManagerBase::CallerKind::Internal);
    }
    catch (const std::exception&)
    {
        Log(LogLevel::Error, "Failed to set initial file system configuration! Reason: ",
            FileSystemClientInitLocal::BriefText(std::current_exception()));
    }
}

FileSystemInitParams
FileSystemClient::MakeObjectStoreParams(const FileSystemInitParams& given) const
{
    FileSystemInitParams result;
    const char* credential =
        properties.version < FilespaceVersion::V7 ? "password" : "workspaceAccessToken";
    const auto found = given.find(credential);
    if (found == given.end())
    {
        // The text callers have always seen for a missing credential.
        throw std::out_of_range("map::at:  key not found");
    }
    result.emplace(credential, found->second);

    bool keysOnly = true;
    for (const auto& [key, value] : given)
    {
        if (FileSystemInitHelper::IsObjectStoreParameter(key) && key != "accessKeyId" &&
            key != "secretKey")
        {
            keysOnly = false;
            break;
        }
    }
    if (!keysOnly)
    {
        for (const auto& [key, value] : given)
        {
            if (FileSystemInitHelper::IsObjectStoreParameter(key))
            {
                result.emplace(key, value);
            }
        }
        return result;
    }
    for (const char* key : {"accessKeyId", "secretKey"})
    {
        if (const auto entry = given.find(key); entry != given.end())
        {
            result.emplace(key, entry->second);
        }
    }
    // A change of the keys alone keeps the proxy this client reaches the store through.
    if (params.settings != nullptr)
    {
        const std::string proxy = settings->Get(ProxySettingKey, std::string()).toString();
        if (!proxy.empty())
        {
            result.emplace(ProxySettingKey, proxy);
        }
    }
    return result;
}

void FileSystemClient::ChangeObjectStoreParams(const FileSystemInitParams& given)
{
    if (!started)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace is not started!"));
    }
    if (!initManager)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace initialization manager is missing."));
    }
    initManager->ChangeParams(MakeObjectStoreParams(given), userSession);
    try
    {
        CallActor(0, metadataServices->GetKeyStore(), &SynchronizerControl::Synchronize);
    }
    catch (const std::exception&)
    {
        Log(LogLevel::Warning,
            "Cannot sync the new object store configuration. Will try again later. Reason: ",
            FileSystemClientInitLocal::BriefText(std::current_exception()));
    }
}
