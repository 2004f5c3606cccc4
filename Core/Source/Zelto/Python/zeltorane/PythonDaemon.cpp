/*
 * Extends the daemon with the pieces a Python Connect object is built from: the hub's public key,
 * the common configuration key, the administrators' crypto, the linked interfaces and a data-store
 * manager. Some come from actors, found by name in the current actor system and asked under
 * BoundaryAnswerLimit; the others come from the linked client, looked up under the mutex. With
 * nothing linked, the settings, the node id and the manager throw InitException, while the
 * remaining getters return null or an empty result, so callers must handle both.
 */
#include "Zelto/Python/zeltorane/PythonDaemon.h"

#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Auth/IdService.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"

#include <stdexcept>
#include <unordered_set>

namespace PythonDaemonLocal {

// The stored filespace-wide value of the setting, or nothing. REQUIRES: the actor exists.
bool ReadGlobalSetting(const ActorRef& configManager, const std::string& section,
                       const std::string& name, Config::Setting& out)
{
    return AwaitAnswerWithin(BoundaryAnswerLimit, 0, configManager, &ConfigManagerBase::GetSetting,
                             section, name, ConfigManagerBase::GetSettingScope::Global, &out);
}

// The stored filespace-wide value of the setting through the linked filespace's configuration
// manager. Throws InitException without one and std::runtime_error `missing` when nothing is
// stored. The system is taken by copy, so an unlink meanwhile cannot free it under the call.
Config::Setting RequireGlobalSetting(const std::shared_ptr<ActorSystem> system,
                                     const std::string& section, const std::string& name,
                                     const char* missing)
{
    if (!system)
    {
        THROW_EXCEPTION(InitException());
    }
    const ActorRef configManager = system->GetActor("ClientConfigManager");
    if (!configManager)
    {
        THROW_EXCEPTION(InitException());
    }
    Config::Setting setting;
    // A false answer means the actor was reached but holds no such value, which is why it gets the
    // caller's own message and not InitException.
    if (!ReadGlobalSetting(configManager, section, name, setting))
    {
        throw std::runtime_error(missing);
    }
    return setting;
}

} // namespace PythonDaemonLocal

PythonDaemon::PythonDaemon(Poco::Util::LayeredConfiguration* configuration,
                           const ClientFactory& clientFactory, ZeltoServiceBase* service,
                           const Config::ConfigSettingsBuilder* settingsBuilder,
                           const RestfulServiceFactory& restServiceFactory,
                           ProxyResolverFactory proxyResolverFactory,
                           const FileLogHook& fileLogHook)
    : Daemon(configuration, clientFactory, service, settingsBuilder, restServiceFactory,
             std::move(proxyResolverFactory), fileLogHook)
{}

PythonDaemon::~PythonDaemon() = default;

void PythonDaemon::OnFilespaceDeactivating()
{
    // The hook is optional; without one, deactivation has nothing to do here.
    if (deactivationHook)
    {
        deactivationHook();
    }
}

std::string PythonDaemon::GetHubRsaPublicKey() const
{
    const Config::Setting setting = PythonDaemonLocal::RequireGlobalSetting(
        GetActorSystem(), "FilespaceInit", "serverRSAPublic",
        "Hub RSA public key not found in config");
    const MemRange bytes = setting.GetValue().AsMemRange();
    // The copy goes by start and size, so it needs no terminator and a zero byte inside the value
    // does not cut it short.
    return std::string(bytes.GetBegin(), bytes.GetSize());
}

SecureString PythonDaemon::GetCommonConfigKey() const
{
    const Config::Setting setting = PythonDaemonLocal::RequireGlobalSetting(
        GetActorSystem(), "ConfigBootstrap", "commonConfigKey",
        "Common config key not found in config");
    const MemRange bytes = setting.GetValue().AsMemRange();
    SecureString key(bytes.GetBegin(), bytes.GetSize());
    return key;
}

// A missing system or identity service gives null and not an exception. PythonConnectWrapper's
// constructor refuses that null with "Admin group crypto is null".
std::shared_ptr<RSACryptoBase> PythonDaemon::GetAdminGroupCrypto()
{
    // The local shared pointer keeps the actor system alive until the answer has arrived, even if
    // the filespace is unlinked meanwhile.
    const std::shared_ptr<ActorSystem> system = GetActorSystem();
    if (!system)
    {
        return nullptr;
    }
    const ActorRef idService = system->GetActor("IdServiceActor");
    if (!idService)
    {
        return nullptr;
    }
    return AwaitAnswerWithin(BoundaryAnswerLimit, 0, idService, &Auth::IdService::GetAdminCrypto);
}

UploadBacklog PythonDaemon::GetUploadBacklog() const
{
    const std::shared_ptr<ActorSystem> system = GetActorSystem();
    // An empty reference stands for both a missing system and a missing cache actor, so one test
    // below covers the two.
    const ActorRef cache = system ? system->GetActor("DataCache") : ActorRef();
    if (!cache)
    {
        return {};
    }
    const std::unordered_set<FileId> files = AwaitAnswerWithin(
        BoundaryAnswerLimit, 0, cache, &BlockStore::CacheControl::GetDirtyObjects);
    // With no dirty file the second query is skipped and the backlog is empty.
    if (files.empty())
    {
        return {};
    }
    const BlockStore::CachePerformance performance = AwaitAnswerWithin(
        BoundaryAnswerLimit, 0, cache, &BlockStore::CacheControl::GetCachePerformance);
    // Count and bytes come from two successive answers, so they need not describe the same
    // instant. Three dirty files with 4096 dirty bytes give {3, 4096}.
    return {files.size(), performance.dirtyBytes};
}

LinkedInterfaces PythonDaemon::GetLinkedInterfaces() const
{
    // All three pointers are read from one client under one hold of the mutex, so they belong
    // together. The mutex is released on return and the pointers carry no ownership: the caller
    // must stop using them before the filespace is unlinked.
    std::lock_guard lock(mutex);
    FileSystemClientBase* linked = client ? client->GetFileSystemClient() : nullptr;
    if (!linked)
    {
        return {};
    }
    return {linked->GetFileSystem(), linked->GetFileSystemExtended(), linked->GetExternalFiles()};
}

FileSystemClientBase* PythonDaemon::GetLinkedFileSystemClient() const
{
    // The mutex covers the lookup only, not later use of the returned pointer.
    std::lock_guard lock(mutex);
    return client ? client->GetFileSystemClient() : nullptr;
}

NodeId PythonDaemon::GetNodeId()
{
    std::lock_guard lock(mutex);
    FileSystemClientBase* fileSystemClient = client ? client->GetFileSystemClient() : nullptr;
    if (!fileSystemClient)
    {
        THROW_EXCEPTION(InitException());
    }
    // The index is returned by value, so unlike the pointers above it stays usable after an
    // unlink.
    return fileSystemClient->GetNodeIdentity().nodeIndex;
}

std::unique_ptr<PythonDataStoresManager> PythonDaemon::CreateDataStoresManager()
{
    // Asked first because it throws InitException when nothing is linked, before any part of the
    // manager is made.
    const NodeId nodeId = GetNodeId();
    const std::shared_ptr<ActorSystem> system = GetActorSystem();
    ActorRef locking = system ? system->GetActor("KeyRangeLockingProxy") : ActorRef();
    // The manager gets a plain pointer, and the local shared ownership ends with this method, so
    // the manager must not be used after the actor system is gone.
    return std::make_unique<PythonDataStoresManager>(system.get(), nodeId, std::move(locking));
}
