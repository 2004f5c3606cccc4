#pragma once

// Creates the actor through which one filespace reaches its object store, from the filespace's
// object-store settings (section "FilespaceConfig", read once at construction): an S3 or Azure
// store behind an ObjectStoreRouter (which reads directly or through the remote cache proxy), or
// an in-memory store on its own; each with full access or in its read-only form.
//
// The builder runs on the caller's thread or fiber and takes no lock; the factories it hands to
// the router own copies of everything they need, since the router calls them later. It logs no
// secret: credentials reach the stores only.

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "ConfigManager/Setting.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/ObjectStoreRouter/ObjectStoreRouter.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"
#include "ObjectStore/S3Store/StorageClass.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class ActorSystem;
class Settings;

namespace Poco::Util {
class AbstractConfiguration;
}

// The process key that shortens the time an S3 request may go without progress, in whole
// milliseconds from 1: for tests that stall a store and wait for its requests to end. Read from
// the process configuration only; unset, the S3 store keeps its own 30 s.
inline constexpr const char* S3RequestTimeoutKey = "s3.requestTimeoutMs";

// The value of S3RequestTimeoutKey; none when it is unset or empty. Throws
// InvalidConfigException naming the key and the text for anything but a whole number from 1.
std::optional<std::chrono::milliseconds>
ReadS3RequestTimeout(const Poco::Util::AbstractConfiguration& configuration);

enum class ObjectStoreAccess : std::uint8_t
{
    ReadOnly = 0,
    Full = 1,
};

struct ObjectStoreBuilderParams
{
    // Where the store actor is created.
    ActorSystem* actorSystem = nullptr;
    // The filespace client passes "ObjectStore".
    std::string actorName;
    ActorRef configManager;
    // The client parameters; consulted only for the bucket-name fallback. May be null.
    Settings* settingsProvider = nullptr;
    TcpProxyConfig proxy;
    // Whether an Azure store publishes shared-access-signature tokens itself.
    bool generateSasTokens = false;
    // The process's local TLS switch of the cloud and URL stores. Never a filespace setting: a
    // filespace's own configuration must not turn peer verification off.
    bool verifyTls = true;
    // The authorities the S3, Azure and URL stores trust, as every HTTPS client of the daemon
    // (empty: the system's).
    std::vector<TrustAnchorSource> trustAnchors;
    // The S3 stores' request time limit (ReadS3RequestTimeout); none: the store's own.
    std::optional<std::chrono::milliseconds> s3RequestTimeout;
};

class ObjectStoreBuilder : public Logger
{
public:
    using StoreFactory = ObjectStoreRouter::StoreFactory;

    // Health-check pause of the router, in milliseconds.
    static constexpr std::uint64_t HealthCheckInterval = 500;

    // Takes the parameters and fetches the settings of "FilespaceConfig" (blocking the caller,
    // or suspending its fiber, until the manager answers).
    explicit ObjectStoreBuilder(ObjectStoreBuilderParams params);

    // Build with the stored credentials ("accessKeyId", "secretKey"; empty when absent).
    ActorRef BuildFromSettings(const ObjectStoreConcurrency& concurrency, ObjectStoreAccess access,
                               const std::optional<RemoteCacheConfiguration>& remoteCache);

    // Dispatches on the setting "objectStore": "s3", "ram" or "azure", compared exactly.
    // Throws InitException "Object store not initialized" when it is absent or empty, and
    // InternalErrorException "Unknown object store type: <value>" for any other value.
    ActorRef Build(const ObjectStoreCredentials& credentials,
                   const ObjectStoreConcurrency& concurrency, ObjectStoreAccess access,
                   const std::optional<RemoteCacheConfiguration>& remoteCache);

    // The router over S3 stores. Throws InternalErrorException "Missing initialization
    // parameter for S3 object store." without region and endpoint, or without protocol.
    ActorRef BuildS3ObjectStore(const ObjectStoreCredentials& credentials,
                                const ObjectStoreConcurrency& concurrency, ObjectStoreAccess access,
                                const std::optional<RemoteCacheConfiguration>& remoteCache);
    // The router over Azure stores, without a remote cache configuration. "endpoint" and
    // "protocol" are required (InvalidKeyException).
    ActorRef BuildAzureObjectStore(const ObjectStoreCredentials& credentials,
                                   const ObjectStoreConcurrency& concurrency,
                                   ObjectStoreAccess access);
    // The in-memory store with its bucket; AssertionFailedException for an empty bucket name.
    ActorRef BuildMemObjectStore(ObjectStoreAccess access);

    std::string GetProtocol() const;

    StoreFactory CreateS3StoreFactory(ObjectStoreAccess access,
                                      const ObjectStoreProviderConfig& config,
                                      StorageClass storageClass,
                                      const ObjectStoreConcurrency& concurrency) const;
    // Emulator mode exactly when `endpoint` is "UseDevelopmentStorage=true", with the emulator's
    // coordinates from the settings of "AzureEmulator"; the remote cache configuration the
    // factory is given is ignored.
    StoreFactory CreateAzureStoreFactory(ObjectStoreAccess access,
                                         const ObjectStoreProviderConfig& config,
                                         const std::string& endpoint,
                                         const std::string& protocol) const;
    StoreFactory CreateHttpStoreFactory(const ObjectStoreConcurrency& concurrency,
                                        const TcpProxyConfig& proxy) const;

private:
    // "bucketName", else the settings provider's "objectStore.bucketName" when it is empty.
    std::string GetBucketName() const;
    std::string GetText(const std::string& name) const;
    bool GetFlag(const std::string& name) const;
    ActorRef CreateRouter(StoreFactory objectStoreFactory, StoreFactory httpStoreFactory,
                          const std::optional<RemoteCacheConfiguration>& remoteCache);

    ObjectStoreBuilderParams params;
    Config::SettingList settings;
};
