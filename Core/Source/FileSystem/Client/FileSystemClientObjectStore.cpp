/*
 * Builds the lower layers through which a filespace reaches its stored objects: a remote cache, an
 * object store, the scheduler and the log store. The cache and the store are shared by the clients
 * of one actor system, and a flag for each records that this client already holds its share. The
 * proxy resolver is made first, lent to the proxy lookup whose result goes into the store, and
 * then handed over to the scheduler for good. The remote cache has to exist before the store,
 * which is built with the cache's configuration.
 */
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileSystem/Client/DataPathBuilders.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/SharedActorUsers.h"
#include "FileSystem/Common/FileSystemAccessMode.h"
#include "FileSystem/Common/ObjectStoreBuilder.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/Settings.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreConcurrencyLookup.h"
#include "ObjectStore/RemoteCache/RemoteCacheActor.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace FileSystemClientObjectStoreLocal {

// The empty default makes a missing key and a key set to empty text look alike, so callers only
// test for empty text.
std::string ReadText(const Settings& settings, const std::string& key)
{
    return settings.Get(key, std::string()).convert<std::string>();
}

// The chain reads the filespace's settings: without the configuration manager there is no
// filespace to build it for.
const FsSettingsAccessor& Require(const std::unique_ptr<FsSettingsAccessor>& accessor)
{
    if (!accessor)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace settings are not available."));
    }
    // The reference is borrowed from the caller's pointer and is valid only while that accessor is
    // kept.
    return *accessor;
}

} // namespace FileSystemClientObjectStoreLocal

void FileSystemClient::CreateRemoteCacheActor()
{
    ActorSystem& system = System();
    // A repeated call must not acquire again, or this client would be counted twice as a user of
    // the shared actor.
    if (remoteCacheUsed)
    {
        return;
    }
    // One remote cache serves every client of the actor system; the last of them stops it.
    remoteCache = SharedActorUsers::Acquire(system, RemoteCacheActorName, [&] {
        // Asked only when this client is the one that creates the actor. The factory below
        // captures copies of the answer and of the manager, so it needs nothing from this stack
        // frame when it runs.
        const bool isAdmin = IsAdminUser();
        return system.CreateActorOf(system.GetDefaultDispatcher(), RemoteCacheActorName,
                                    [manager = configManager, isAdmin] {
                                        return std::make_unique<RemoteCacheActor>(manager, isAdmin);
                                    });
    });
    // An empty reference leaves the flag false, so a later call tries again.
    remoteCacheUsed = static_cast<bool>(remoteCache);
}

std::unique_ptr<ProxyResolverBase> FileSystemClient::CreateProxyResolver()
{
    std::string proxy = FileSystemClientObjectStoreLocal::ReadText(*settings, ProxySettingKey);
    if (proxy.empty())
    {
        // Only S3 stores are reached through the proxies the resolver discovers; the others
        // connect directly.
        const std::string store = FileSystemClientObjectStoreLocal::Require(settingsAccessor)
                                      .GetRequired("FilespaceConfig", "objectStore")
                                      .AsString();
        // With no proxy set, "s3" passes on an empty text, which leaves the resolver to discover
        // one, and any other store type passes the direct setting. A configured proxy skips this
        // choice altogether.
        proxy = store == "s3" ? std::string() : std::string(DirectProxySetting);
    }
    if (!params.proxyResolverFactory)
    {
        // ResolveObjectStoreProxy accepts this null and treats it as no fixed proxy.
        return nullptr;
    }
    return params.proxyResolverFactory(ProxyResolverName, proxy);
}

TcpProxyConfig FileSystemClient::ResolveObjectStoreProxy(ProxyResolverBase* resolver)
{
    // A discovered proxy may change while the store lives; the store keeps the one it is built
    // with, so only a fixed setting is handed to it. The scheduler follows discovered ones.
    if (resolver == nullptr || !resolver->HasOverride())
    {
        return TcpProxyConfig();
    }
    const FsSettingsAccessor& stored = FileSystemClientObjectStoreLocal::Require(settingsAccessor);
    const std::string url = stored.GetRequired("FilespaceConfig", "protocol").AsString() + "://" +
                            stored.GetRequired("FilespaceConfig", "endpoint").AsString();
    resolver->Resolve(url);
    return resolver->GetNextProxy(url);
}

void FileSystemClient::CreateObjectStore(const TcpProxyConfig& proxy)
{
    std::string bucketName;
    if (settingsAccessor)
    {
        bucketName = settingsAccessor->GetRequired("FilespaceConfig", "bucketName").AsString();
    }
    else if (params.settings != nullptr)
    {
        bucketName =
            FileSystemClientObjectStoreLocal::ReadText(*params.settings, "objectStore.bucketName");
    }
    // Checked before the share is acquired, so a client without a bucket name fails even when
    // another client has already built the store.
    if (bucketName.empty())
    {
        THROW_EXCEPTION(AssertionFailedException());
    }

    ActorSystem& system = System();
    if (objectStoreUsed)
    {
        return;
    }
    // One store serves every client of the actor system: the first one builds it, the last one
    // stops it.
    const ActorRef store = SharedActorUsers::Acquire(system, ObjectStoreName, [&] {
        // Runs only for the client that builds the store. One that joins an existing store needs
        // no manager here, and its own proxy and access mode are not applied.
        if (!configManager)
        {
            THROW_EXCEPTION(InvalidStateException("The filespace settings are not available."));
        }

        const ObjectStoreConcurrency concurrency = GetObjectStoreConcurrency(configManager);
        const FileSystemAccessMode accessMode = ReadFileSystemAccessMode();
        // Only the read-only mode narrows the access; every other mode gets full access.
        const ObjectStoreAccess access = accessMode == FileSystemAccessMode::ReadOnly
                                             ? ObjectStoreAccess::ReadOnly
                                             : ObjectStoreAccess::Full;

        ObjectStoreBuilderParams builderParams;
        builderParams.actorSystem = &system;
        builderParams.actorName = ObjectStoreName;
        builderParams.configManager = configManager;
        builderParams.settingsProvider = params.settings;
        builderParams.proxy = proxy;
        builderParams.generateSasTokens = false;
        // Without a process configuration the trust anchors and the request timeout keep the
        // builder's defaults.
        if (params.processConfig != nullptr)
        {
            builderParams.trustAnchors = ConfiguredTrustAnchorSources(*params.processConfig);
            builderParams.s3RequestTimeout = ReadS3RequestTimeout(*params.processConfig);
        }
        objectStoreBuilder = std::make_unique<ObjectStoreBuilder>(std::move(builderParams));
        std::optional<RemoteCacheConfiguration> remoteCacheConfig;
        // Without a remote cache the optional stays empty, and the store is built without a cache
        // configuration.
        if (remoteCache)
        {
            remoteCacheConfig =
                ExternalQuery<>::AwaitCall(0, remoteCache, &RemoteCacheBase::GetConfiguration);
        }
        return objectStoreBuilder->BuildFromSettings(concurrency, access, remoteCacheConfig);
    });
    // Set for a joining client too, since each client keeps its own layers.
    layers.Set(BlockStoreLayer::ObjectStore, store);
    objectStoreUsed = static_cast<bool>(store);
}

void FileSystemClient::CreateObjectStoreScheduler(std::unique_ptr<ProxyResolverBase> resolver)
{
    DataPath::DataPathInputs inputs;
    inputs.configManager = configManager;
    DataPath::CreateObjectStoreScheduler(
        System(), layers, inputs,
        DataPath::ReadObjectSchedulerSetup(
            FileSystemClientObjectStoreLocal::Require(settingsAccessor)),
        std::move(resolver));
}

void FileSystemClient::CreateLogStore()
{
    // The same inputs serve for reading the parameters and for building, so both work from one
    // state of the client.
    const DataPath::DataPathInputs inputs = GetDataPathInputs();
    DataPath::CreateLogStore(
        System(), layers, inputs,
        DataPath::ReadLogStoreParams(FileSystemClientObjectStoreLocal::Require(settingsAccessor),
                                     inputs));
}
