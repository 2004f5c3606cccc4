// The steps of FileSystemInitHelper that meet the user session and the client configuration
// manager: the root user of a new filespace, the manager's login with the keys it encrypts
// settings with, and the administrator check before parameters change.

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Utils/WipeMemory.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/V6/AuthInitializer.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

namespace FileSystemInitHelperLoginLocal {

// What the refusal of an unsecured filespace reports as its throw site, whatever the compiler
// prints.
constexpr const char* LogInSignature =
    "static void FileSystemInitHelper::LogInAndInitializeConfigManager(const ActorRef &, const "
    "shared_ptr<UserCryptoConfig> &, const FilespaceVersion &)";

// The parameter's value as a secure text; empty when the key is absent.
SecureString SecureParameter(const FileSystemInitParams& params, const char* key)
{
    const auto found = params.find(key);
    if (found == params.end())
    {
        return {};
    }
    return SecureString(found->second.begin(), found->second.end());
}

} // namespace FileSystemInitHelperLoginLocal

Auth::V6::CreatedLogin FileSystemInitHelper::CreateRootLogin(ActorRef userSession,
                                                             FileSystemInitParams* params)
{
    SecureString password;
    const auto found = params->find("password");
    if (found != params->end())
    {
        password = SecureString(found->second.begin(), found->second.end());
        // The map's copy is a plain text: it must not linger in freed memory once taken out.
        WipeMemory(found->second);
        params->erase(found);
    }
    return CallActor(0, userSession, &Auth::V6::AuthInitializer::InitRootUser, password);
}

void FileSystemInitHelper::LogInAndInitializeConfigManager(
    const ActorRef& configManager, const std::shared_ptr<UserCryptoConfig>& userCrypto,
    const FilespaceVersion& version)
{
    const std::string publicKey = GetServerRSAPublicKey(configManager);
    if (publicKey.empty())
    {
        // Without the hub's key the server-side copies of the settings could not be encrypted:
        // nothing may be written to such a filespace.
        throw ExceptionWrapper<InvalidStateException>(
            InvalidStateException("The filespace is not initialized in a secure way."),
            FileSystemInitHelperLoginLocal::LogInSignature, __FILE__, __LINE__);
    }
    auto serverCrypto = std::make_shared<ServerCryptoConfig>(publicKey, version);
    // No key-range locking yet: nobody else can reach a filespace being created.
    CallActor(0, configManager, &ClientConfigManagerBase::SetCryptoConfig, ActorRef(), userCrypto,
              std::move(serverCrypto));
    CallActor(0, configManager, &ClientConfigManagerBase::InitializeCommonConfigKey);
}

void FileSystemInitHelper::CheckAdminPrivileges(const FileSystemInitParams& params,
                                                FilespaceVersion version, ActorRef userSession)
{
    const Auth::Principal principal =
        CallActor(0, userSession, &Auth::SessionInfoProvider::GetPrincipal);
    const Auth::UserCredentials credentials = MakeAdminCredentials(params, principal, version);
    CallActor(0, userSession, &Auth::UserSession::CheckAdminPrivileges, credentials);
}

Auth::UserCredentials FileSystemInitHelper::MakeAdminCredentials(const FileSystemInitParams& params,
                                                                 const Auth::Principal& principal,
                                                                 FilespaceVersion version)
{
    using FileSystemInitHelperLoginLocal::SecureParameter;
    Auth::UserCredentials credentials;
    credentials.key = principal.key;
    if (version > FilespaceVersion::V6)
    {
        credentials.crypto.token = SecureParameter(params, "workspaceAccessToken");
    }
    else
    {
        credentials.secret = SecureParameter(params, "password");
    }
    return credentials;
}
