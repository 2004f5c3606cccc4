/*
 * Turns a filespace's stored settings into a running store actor. Construction takes one snapshot
 * of the settings and the build methods work from it: Build picks a branch by store type, the S3
 * and Azure branches check their parameters and pack them into factories, and CreateRouter starts
 * an actor that receives those factories. The in-memory branch needs neither factories nor router
 * and starts the store actor directly. The snapshot is not refreshed, so a builder made before a
 * settings change keeps building from the old values.
 */
#include "FileSystem/Common/ObjectStoreBuilder.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingListGetters.h"
#include "MetaStore/Common/Settings.h"
#include "ObjectStore/AzureStore/AzureEmulatorSettings.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "ObjectStore/HttpStore/HttpStore.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "ObjectStore/ReadOnlyStore/ReadOnlyObjectStore.h"
#include "ObjectStore/S3Store/S3Store.h"

#include <Poco/Util/AbstractConfiguration.h>

#include <charconv>
#include <memory>
#include <utility>

namespace ObjectStoreBuilderLocal {

const char* const EmulatorEndpoint = "UseDevelopmentStorage=true";
const char* const MissingS3Parameter = "Missing initialization parameter for S3 object store.";

// The store, or its read-only form, from the same arguments.
template <typename Store, typename... Args>
std::unique_ptr<Actor> MakeStore(ObjectStoreAccess access, Args&&... args)
{
    // Both branches are compiled for each store type, so Store and ReadOnlyObjectStore<Store> must
    // both accept the argument list. A constructor parameter added to a store has to pass through
    // its read-only form too.
    if (access == ObjectStoreAccess::Full)
    {
        return std::make_unique<Store>(std::forward<Args>(args)...);
    }
    return std::make_unique<ReadOnlyObjectStore<Store>>(std::forward<Args>(args)...);
}

} // namespace ObjectStoreBuilderLocal

std::optional<std::chrono::milliseconds>
ReadS3RequestTimeout(const Poco::Util::AbstractConfiguration& configuration)
{
    const std::string text = configuration.getString(S3RequestTimeoutKey, "");
    if (text.empty())
    {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars skips no leading blank and stops at the first character it can't use, so the end
    // check is what refuses a tail: "1500" gives 1500 ms, while "1500ms" parses as 1500 with stop
    // short of end and throws. A number too large for 64 bits arrives as an error, and "0" or "-5"
    // falls to the lower bound.
    if (error != std::errc() || stop != end || value < 1)
    {
        THROW_EXCEPTION(InvalidConfigException(std::string("The value of ") + S3RequestTimeoutKey +
                                               " must be a whole number of milliseconds from 1, "
                                               "not '" +
                                               text + "'"),
                        S3RequestTimeoutKey, text);
    }
    return std::chrono::milliseconds(value);
}

ObjectStoreBuilder::ObjectStoreBuilder(ObjectStoreBuilderParams params)
    : Logger("ObjectStoreBuilder")
    , params(std::move(params))
{
    // The constructor parameter hides the member of the same name and has already been moved from,
    // so this-> is needed to reach the live configManager.
    settings = CallActor(0, this->params.configManager, &ConfigManagerBase::GetSettings,
                         std::string("FilespaceConfig"));
}

std::string ObjectStoreBuilder::GetText(const std::string& name) const
{
    // An absent setting and an empty one look alike to callers. Code that must tell them apart
    // goes to the Config getters directly, as for "storageClass" and "protocol".
    return Config::TryGetStringSetting(settings, name).value_or(std::string());
}

bool ObjectStoreBuilder::GetFlag(const std::string& name) const
{
    // An absent flag counts as off, and a stored number other than 0 counts as on.
    return Config::TryGetUint32Setting(settings, name).value_or(0) != 0;
}

ActorRef
ObjectStoreBuilder::BuildFromSettings(const ObjectStoreConcurrency& concurrency,
                                      ObjectStoreAccess access,
                                      const std::optional<RemoteCacheConfiguration>& remoteCache)
{
    const ObjectStoreCredentials credentials{GetText("accessKeyId"), GetText("secretKey")};
    return Build(credentials, concurrency, access, remoteCache);
}

ActorRef ObjectStoreBuilder::Build(const ObjectStoreCredentials& credentials,
                                   const ObjectStoreConcurrency& concurrency,
                                   ObjectStoreAccess access,
                                   const std::optional<RemoteCacheConfiguration>& remoteCache)
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Creating object store with ObjectStoreAccess::",
            access == ObjectStoreAccess::Full ? "Full" : "ReadOnly", " access");
    }
    const std::string type = GetText("objectStore");
    if (type.empty())
    {
        THROW_EXCEPTION(InitException("Object store not initialized"));
    }
    if (type == "s3")
    {
        return BuildS3ObjectStore(credentials, concurrency, access, remoteCache);
    }
    if (type == "ram")
    {
        return BuildMemObjectStore(access);
    }
    if (type == "azure")
    {
        return BuildAzureObjectStore(credentials, concurrency, access);
    }
    THROW_EXCEPTION(InternalErrorException("Unknown object store type: " + type));
}

ActorRef ObjectStoreBuilder::BuildS3ObjectStore(
    const ObjectStoreCredentials& credentials, const ObjectStoreConcurrency& concurrency,
    ObjectStoreAccess access, const std::optional<RemoteCacheConfiguration>& remoteCache)
{
    const std::string region = GetText("region");
    const std::string endpoint = GetText("endpoint");
    // One of the two is enough: a region without an endpoint passes, and so does an endpoint
    // without a region.
    if (region.empty() && endpoint.empty())
    {
        THROW_EXCEPTION(InternalErrorException(ObjectStoreBuilderLocal::MissingS3Parameter));
    }
    const std::string protocol = GetProtocol();
    const std::string provider = GetText("provider");
    const bool virtualAddressing = GetFlag("virtualAddressing");
    const bool locationConstraint = GetFlag("locationConstraint");
    const std::optional<std::string> storageClassText =
        Config::TryGetStringSetting(settings, "storageClass");
    // An absent class means Standard, but a stored text, even an empty one, goes to
    // StorageClassFromString, which decides what becomes of it.
    const StorageClass storageClass =
        storageClassText ? StorageClassFromString(*storageClassText) : StorageClass::Standard;

    if (IsEnabled(LogLevel::Info))
    {
        std::string line =
            "Building S3 object store actor with parameters: protocol == " + protocol;
        if (!region.empty())
        {
            line += "; region == " + region;
        }
        if (!endpoint.empty())
        {
            line += "; endpoint == " + endpoint;
        }
        if (!provider.empty())
        {
            line += "; provider == " + provider;
        }
        line += "; storageClass == " + StorageClassToString(storageClass) + "... ";
        Log(LogLevel::Info, line);
    }

    // From here on the credentials travel inside config, which is why the log line above is put
    // together from the single settings and not from this object.
    const ObjectStoreProviderConfig config(credentials, provider, protocol, region, endpoint,
                                           params.proxy, locationConstraint, virtualAddressing);
    return CreateRouter(CreateS3StoreFactory(access, config, storageClass, concurrency),
                        CreateHttpStoreFactory(concurrency, config.proxy), remoteCache);
}

ActorRef ObjectStoreBuilder::BuildAzureObjectStore(const ObjectStoreCredentials& credentials,
                                                   const ObjectStoreConcurrency& concurrency,
                                                   ObjectStoreAccess access)
{
    const std::string endpoint = Config::GetStringSetting(settings, "endpoint");
    const std::string protocol = Config::GetStringSetting(settings, "protocol");
    ObjectStoreProviderConfig config;
    config.accessKeyId = credentials.accessKeyId;
    config.secretKey = credentials.secretKey;
    config.endpoint = endpoint;
    // Anything but the exact text "http" selects HTTPS, including "HTTP" and an empty value.
    config.useHttps = protocol != "http";
    return CreateRouter(CreateAzureStoreFactory(access, config, endpoint, protocol),
                        CreateHttpStoreFactory(concurrency, config.proxy), std::nullopt);
}

ActorRef ObjectStoreBuilder::BuildMemObjectStore(ObjectStoreAccess access)
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Building in-memory object store actor...");
    }
    const std::string bucket = GetBucketName();
    if (bucket.empty())
    {
        THROW_EXCEPTION(AssertionFailedException("The in-memory object store needs a bucket name"));
    }
    // The store itself becomes the actor, under the name a router would otherwise get, so the
    // caller holds the same kind of reference for each store type.
    return params.actorSystem->CreateActorOf(
        params.actorSystem->GetDefaultDispatcher(), params.actorName, [access, bucket] {
            return ObjectStoreBuilderLocal::MakeStore<MemObjectStore>(access, bucket);
        });
}

std::string ObjectStoreBuilder::GetProtocol() const
{
    // A missing key is turned into the error that a missing region and endpoint give, so an
    // incomplete S3 configuration shows up as one exception type, with the original message passed
    // along. A protocol stored as an empty text is not caught here and is returned as it is.
    try
    {
        return Config::GetStringSetting(settings, "protocol");
    }
    catch (const InvalidKeyException& error)
    {
        THROW_EXCEPTION(InternalErrorException(ObjectStoreBuilderLocal::MissingS3Parameter),
                        PlainMessage(error));
    }
}

std::string ObjectStoreBuilder::GetBucketName() const
{
    // The setting must exist even when the provider is meant to supply the name, because a missing
    // key throws here before the provider is asked. With a stored empty text and no provider the
    // result is empty: BuildMemObjectStore refuses that, while CreateRouter hands it on to the
    // router.
    std::string bucket = Config::GetStringSetting(settings, "bucketName");
    if (bucket.empty() && params.settingsProvider != nullptr)
    {
        // No default: a provider without the key fails converting the empty value.
        bucket = params.settingsProvider->Get("objectStore.bucketName", Poco::Dynamic::Var())
                     .convert<std::string>();
    }
    return bucket;
}

ActorRef
ObjectStoreBuilder::CreateRouter(StoreFactory objectStoreFactory, StoreFactory httpStoreFactory,
                                 const std::optional<RemoteCacheConfiguration>& remoteCache)
{
    const std::string bucket = GetBucketName();
    const std::string prefix = GetText("objectPrefix");
    // The actor builder runs before CreateActorOf returns, so it may use this call's values.
    return params.actorSystem->CreateActorOf(
        params.actorSystem->GetDefaultDispatcher(), params.actorName, [&] {
            // The factories are moved out of this call's parameters, so the lambda is good for a
            // single run; a second run would pass on factories that were already moved from.
            return std::make_unique<ObjectStoreRouter>(std::move(objectStoreFactory),
                                                       std::move(httpStoreFactory), remoteCache,
                                                       bucket, prefix, HealthCheckInterval);
        });
}

// Factories -------------------------------------------------------------------------------------

ObjectStoreBuilder::StoreFactory ObjectStoreBuilder::CreateS3StoreFactory(
    ObjectStoreAccess access, const ObjectStoreProviderConfig& config, StorageClass storageClass,
    const ObjectStoreConcurrency& concurrency) const
{
    S3StoreOptions options;
    options.verifyTls = params.verifyTls;
    options.trustAnchors = params.trustAnchors;
    // Without a configured limit the field keeps the value that S3StoreOptions starts with, so the
    // default stays in one place.
    if (params.s3RequestTimeout)
    {
        options.requestTimeout = *params.s3RequestTimeout;
    }
    // The remote cache configuration stays an argument instead of a capture, because the router
    // supplies it when it asks for a store; the rest is fixed now.
    return [access, config, storageClass, concurrency,
            options](const std::optional<RemoteCacheConfiguration>& remoteCache) {
        return ObjectStoreBuilderLocal::MakeStore<S3Store>(access, config, concurrency,
                                                           storageClass, remoteCache, options);
    };
}

ObjectStoreBuilder::StoreFactory ObjectStoreBuilder::CreateAzureStoreFactory(
    ObjectStoreAccess access, const ObjectStoreProviderConfig& config, const std::string& endpoint,
    const std::string& protocol) const
{
    // The comparison covers the whole text, so "UseDevelopmentStorage=true;" with a trailing
    // semicolon is taken as an ordinary endpoint suffix.
    const bool emulated = endpoint == ObjectStoreBuilderLocal::EmulatorEndpoint;
    if (emulated)
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "Using emulated Azure blob storage!");
        }
    }
    else if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info,
            "Building Azure blob store actor with parameters: protocol == ", protocol,
            "; endpointSuffix == ", endpoint);
    }
    AzureStoreOptions options;
    options.trustAnchors = params.trustAnchors;
    if (emulated)
    {
        // Fetched now, while the factory is being made, so that running the factory later needs no
        // blocking call to the configuration manager. For an ordinary endpoint the section is not
        // read and `emulator` keeps its default.
        options.emulator = ReadAzureEmulatorSettings(CallActor(0, params.configManager,
                                                               &ConfigManagerBase::GetSettings,
                                                               std::string("AzureEmulator")));
    }
    // A local copy, because reading params inside the lambda would need `this` captured and would
    // tie the factory to the builder's lifetime.
    const bool publishSasTokens = params.generateSasTokens;
    return [access, config, emulated, publishSasTokens,
            options](const std::optional<RemoteCacheConfiguration>&) {
        return ObjectStoreBuilderLocal::MakeStore<AzureStore>(access, emulated, config,
                                                              publishSasTokens, options);
    };
}

ObjectStoreBuilder::StoreFactory
ObjectStoreBuilder::CreateHttpStoreFactory(const ObjectStoreConcurrency& concurrency,
                                           const TcpProxyConfig& proxy) const
{
    // Verification follows only the process's own switch: a filespace whose settings name no
    // endpoint of their own is no reason to read URLs unchecked.
    const bool verifyTls = params.verifyTls;
    // Copied into locals so the lambda doesn't depend on the builder. This store is handed the
    // configuration manager itself, whereas the S3 and Azure stores get finished options.
    const ActorRef configManager = params.configManager;
    const std::vector<TrustAnchorSource> trustAnchors = params.trustAnchors;
    return [concurrency, proxy, verifyTls, configManager,
            trustAnchors](const std::optional<RemoteCacheConfiguration>& remoteCache) {
        return std::make_unique<HttpStore>(concurrency, proxy, remoteCache, verifyTls,
                                           configManager, trustAnchors);
    };
}
