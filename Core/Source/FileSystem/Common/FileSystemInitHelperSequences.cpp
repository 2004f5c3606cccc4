// The three sequences the filespace initializers run once their object store is ready: a new
// filespace with its root user, a replaced object-store configuration, and changed credentials.
// Each step's failure ends the sequence as it is; nothing done before is undone.

#include "Common/Log/Logger.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <string>
#include <utility>

std::shared_ptr<UserCryptoConfig> FileSystemInitHelper::Initialize(ActorRef configManager,
                                                                   ActorRef userSession,
                                                                   const FilespaceVersion& version,
                                                                   FileSystemInitParams* params)
{
    const Logger& log = GetDefaultLogger();
    log.Log(LogLevel::Info, "Initializing filespace with access control support (version ",
            version.GetValue(), ")");
    Auth::V6::CreatedLogin root = CreateRootLogin(std::move(userSession), params);
    const std::shared_ptr<UserCryptoConfig> userCrypto(std::move(root.crypto));
    // The manager must hold the root user's keys before the first encrypted setting is written.
    LogInAndInitializeConfigManager(configManager, userCrypto, version);
    NormalizeAndStoreParams(configManager, params, version);
    log.Log(LogLevel::Info, "Initialization completed!");
    return userCrypto;
}

void FileSystemInitHelper::Reconfigure(ActorRef configManager, const FilespaceVersion& version,
                                       FileSystemInitParams* params)
{
    const Logger& log = GetDefaultLogger();
    log.Log(LogLevel::Info, "Reconfiguring filespace with access control support (version ",
            version.GetValue(), ")");
    // The stored counter decides, never the caller: clients compare it to notice the change.
    (*params)["reconfigureSequence"] = std::to_string(GetReconfigureSequence(configManager) + 1);
    NormalizeAndStoreParams(configManager, params, version);
    log.Log(LogLevel::Info, "Reconfiguring completed!");
}

void FileSystemInitHelper::ChangeParams(
    const ActorRef& configManager, const ActorRef& userSession, const FileSystemInitParams& params,
    const std::function<void(const ObjectStoreCredentials&)>& validate)
{
    const Logger& log = GetDefaultLogger();
    log.Log(LogLevel::Info, "Changing object store parameters...");
    const FilespaceVersion version = GetFilespaceVersion(configManager);
    CheckAdminPrivileges(params, version, userSession);
    const ObjectStoreCredentials credentials = GetObjectStoreCredentials(params);
    validate(credentials);
    StoreObjectStoreCredentials(configManager, credentials);
    log.Log(LogLevel::Info, "Change parameters completed!");
}
