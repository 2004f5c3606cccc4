#include "FileSystem/Common/S3FileSystemInitializer.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/Proxy/ProxyResolver.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "Common/Utils/Base64.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Common/FilespaceSettings.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "ObjectStore/S3Store/StorageClass.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <vector>

namespace S3FileSystemInitializerLocal {

const char* const MissingParameter = "Missing required parameter for S3 initialization";

std::string GetParam(const FileSystemInitParams& params, const std::string& name)
{
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

// A flag parameter read as its stored setting will be read: the text goes through the setting's
// own conversion ("true", "yes", "1" on; "false", "no", "0" off) and the flag is on when the
// number is not 0; an absent key is off. So the probe runs with the addressing the filespace
// will run with, and a text the setting refuses is refused here, before any request.
bool ReadFlagParam(const FileSystemInitParams& params, const std::string& name)
{
    const auto found = params.find(name);
    if (found == params.end())
    {
        return false;
    }
    const auto& definitions = Config::GetFilespaceConfigSettings();
    const auto definition = std::find_if(
        definitions.begin(), definitions.end(),
        [&name](const Config::SettingDefinition& entry) { return entry.name == name; });
    if (definition == definitions.end())
    {
        THROW_EXCEPTION(AssertionFailedException("No definition of the flag " + name));
    }
    try
    {
        const std::string stored =
            definition->ConvertInput(found->second, "Parsing init parameter");
        return definition->CreateSetting(stored).AsUint32() != 0;
    }
    catch (const std::exception& error)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid value of parameter " + name + ": " +
                                                 PlainMessage(error)));
    }
}

// The proxy as log lines may show it: no user information at all (the user name is as much the
// proxy account's secret as its password), under the name it was given by.
std::string ProxyForLog(const TcpProxyConfig& proxy)
{
    if (proxy.host.empty())
    {
        return proxy.ToString();
    }
    Poco::URI shown = proxy.uri;
    shown.setUserInfo("");
    if (!proxy.hostName.empty())
    {
        shown.setHost(proxy.hostName);
    }
    return shown.toString();
}

// The value of the last pair with that name; empty when there is none.
std::string LastValue(const ConnectionParams& connection, const std::string& name)
{
    std::string value;
    for (const auto& [key, text] : connection)
    {
        if (key == name)
        {
            value = text;
        }
    }
    return value;
}

} // namespace S3FileSystemInitializerLocal

S3FileSystemInitializer::S3FileSystemInitializer(ActorSystem* actorSystem, ActorRef configManager,
                                                 const boost::uuids::uuid& filespaceId,
                                                 ProxyResolverFactory proxyResolverFactory,
                                                 std::vector<TrustAnchorSource> trustAnchors)
    : Logger("S3FileSystemInitializer")
    , actorSystem(actorSystem)
    , configManager(std::move(configManager))
    , filespaceId(filespaceId)
    , proxyResolverFactory(std::move(proxyResolverFactory))
    , trustAnchors(std::move(trustAnchors))
{
    if (!this->proxyResolverFactory)
    {
        // The machine's proxies, found by the helper program beside this binary.
        this->proxyResolverFactory = [](const std::string& name, const std::string& proxyOverride) {
            return std::make_unique<ProxyResolver>(name, proxyOverride, "");
        };
    }
}

S3FileSystemInitializer::~S3FileSystemInitializer() = default;

std::shared_ptr<UserCryptoConfig> S3FileSystemInitializer::Init(ActorRef userSession,
                                                                const FileSystemInitParams& params)
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Initializing filespace with S3 object store...");
    }
    if (params.count("sandbox") != 0)
    {
        return InitializeFilespace(std::move(userSession),
                                   MakeSandboxParams(params, ReadSandboxKeyTable()));
    }
    return InitializeFilespace(std::move(userSession), params);
}

void S3FileSystemInitializer::ChangeParams(const FileSystemInitParams& params, ActorRef userSession,
                                           FilespaceVersion version)
{
    // The reconfiguration's own demand for the secret comes first: the administrator check
    // would otherwise send an empty workspace token to the web service and report its refusal.
    FileSystemInitParamHelper::ValidateEncryptionModeOnReconfigure(params, version);
    FileSystemInitHelper::CheckAdminPrivileges(params, version, std::move(userSession));
    ReconfigureFilespace(params);
}

void S3FileSystemInitializer::ValidateObjectStoreCredentials(
    const ObjectStoreCredentials& credentials)
{
    const FileSystemInitParams params =
        FileSystemInitHelper::MakeCredentialParams(credentials, GetInfo());
    const ActorRef store = CreateS3Store(actorSystem, params);
    ExecuteWithAwaitingCleanup(
        [&] {
            FileSystemInitHelper::CheckBucketPermissions(
                params, store, FileSystemInitHelper::IsListBucketPermissionRequired(configManager));
        },
        [&] { actorSystem->StopActor(store, StopTimeoutSeconds); });
}

void S3FileSystemInitializer::StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials)
{
    FileSystemInitHelper::StoreObjectStoreCredentials(configManager, credentials);
}

FileSystemInitInfo S3FileSystemInitializer::GetInfo() const
{
    return FileSystemInitHelper::GetInitInfo(configManager);
}

std::shared_ptr<UserCryptoConfig>
S3FileSystemInitializer::InitializeFilespace(ActorRef userSession,
                                             const FileSystemInitParams& params)
{
    auto [prepared, version] = PrepareInitParams(params, InitializerMode::Initialize);
    return FileSystemInitHelper::Initialize(configManager, std::move(userSession), version,
                                            &prepared);
}

void S3FileSystemInitializer::ReconfigureFilespace(const FileSystemInitParams& params)
{
    // A key without its partner would be probed as an anonymous request and then dropped when the
    // parameters are stored: refused here, before any store is tried, as the Azure change does.
    FileSystemInitHelper::GetObjectStoreCredentials(params);
    auto [prepared, version] = PrepareInitParams(params, InitializerMode::Reconfigure);
    FileSystemInitHelper::Reconfigure(configManager, version, &prepared);
}

ActorRef S3FileSystemInitializer::CreateS3Store(ActorSystem* system,
                                                const FileSystemInitParams& params) const
{
    using namespace S3FileSystemInitializerLocal;
    const std::string protocol = GetParam(params, "protocol");
    if (protocol.empty())
    {
        THROW_EXCEPTION(InternalErrorException(MissingParameter));
    }
    const ObjectStoreCredentials credentials{GetParam(params, "accessKeyId"),
                                             GetParam(params, "secretKey")};
    const std::string provider = GetParam(params, "provider");
    const std::string proxyText = GetParam(params, "proxy");
    const std::string region = GetParam(params, "region");
    const std::string endpoint = GetParam(params, "endpoint");
    if (region.empty() && endpoint.empty())
    {
        THROW_EXCEPTION(InternalErrorException(MissingParameter));
    }
    const bool virtualAddressing = ReadFlagParam(params, "virtualAddressing");
    const bool locationConstraint = ReadFlagParam(params, "locationConstraint");
    const std::string storageClassText = GetParam(params, "storageClass");
    const StorageClass storageClass = storageClassText.empty()
                                          ? StorageClass::Standard
                                          : StorageClassFromString(storageClassText);
    // An address, as a proxy override is: a text the configuration refuses fails the step.
    const TcpProxyConfig proxy =
        proxyText.empty() ? TcpProxyConfig() : TcpProxyConfig(proxyText, "");

    if (IsEnabled(LogLevel::Info))
    {
        std::string line = "Connecting to " + provider + " S3 via " + protocol;
        if (!region.empty())
        {
            line += "; region: " + region;
        }
        if (!endpoint.empty())
        {
            line += "; endpoint: " + endpoint;
        }
        if (!proxyText.empty())
        {
            line += "; proxy: " + ProxyForLog(proxy);
        }
        if (!storageClassText.empty())
        {
            line += "; storageClass: " + storageClassText;
        }
        Log(LogLevel::Info, line);
    }

    const ObjectStoreProviderConfig config(credentials, provider, protocol, region, endpoint, proxy,
                                           locationConstraint, virtualAddressing);
    S3StoreOptions options;
    options.trustAnchors = trustAnchors;
    return system->CreateActorOf(
        system->GetDefaultDispatcher(), TemporaryStoreName, [&config, storageClass, &options] {
            return std::make_unique<S3Store>(config, ObjectStoreConcurrency{1, 1}, storageClass,
                                             std::nullopt, std::move(options));
        });
}

FileSystemInitParams S3FileSystemInitializer::MakeSandboxParams(const FileSystemInitParams& params,
                                                                const SandboxKeyTable& table)
{
    FileSystemInitParams unscrambled = params;
    const auto accessKeyId = unscrambled.find("accessKeyId");
    const auto secretKey = unscrambled.find("secretKey");
    if (accessKeyId == unscrambled.end() || secretKey == unscrambled.end())
    {
        THROW_EXCEPTION(InvalidArgumentException("Access and secret key are required"));
    }
    for (const auto& key : {accessKeyId, secretKey})
    {
        std::string bytes;
        try
        {
            bytes = Base64Decode(key->second);
        }
        catch (const Poco::DataFormatException&)
        {
            // The text itself stays out of the message: it is a secret, even scrambled.
            THROW_EXCEPTION(InvalidArgumentException("Invalid sandbox key " + key->first +
                                                     ": not Base64 text"));
        }
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] =
                static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ table[i % table.size()]);
        }
        key->second = std::move(bytes);
    }
    return unscrambled;
}

std::string S3FileSystemInitializer::PrepareS3Environment(const FileSystemInitParams& params,
                                                          InitializerMode mode) const
{
    using namespace S3FileSystemInitializerLocal;
    const ActorRef store = CreateS3Store(actorSystem, params);
    return ExecuteWithAwaitingCleanup(
        [&] {
            std::string firstRefusal;
            try
            {
                return SetUpBucket(params, store, mode);
            }
            catch (const ObjectStoreAuthException& refusal)
            {
                if (!GetParam(params, "proxy").empty())
                {
                    throw;
                }
                firstRefusal = PlainMessage(refusal);
            }
            // Outside the handler: the search awaits the store.
            std::optional<std::string> bucket = TryDetectedProxies(params, store, mode);
            if (!bucket)
            {
                THROW_EXCEPTION(ObjectStoreAuthException(firstRefusal));
            }
            return std::move(*bucket);
        },
        [&] { actorSystem->StopActor(store, StopTimeoutSeconds); });
}

void S3FileSystemInitializer::ValidateStorageClassParameterUsage(
    const FileSystemInitParams& params, InitializerMode mode,
    const FileSystemInitParamHelper& helper)
{
    if (mode == InitializerMode::Reconfigure || params.count("storageClass") == 0)
    {
        return;
    }
    if (helper.GetFilespaceVersion() < FilespaceVersion::V6)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Storage class parameter is supported for V6 or newer filespaces only."));
    }
}

std::pair<FileSystemInitParams, FilespaceVersion>
S3FileSystemInitializer::PrepareInitParams(const FileSystemInitParams& params,
                                           InitializerMode mode) const
{
    FileSystemInitParams prepared = params;
    const FilespaceVersion stored = mode == InitializerMode::Reconfigure
                                        ? FileSystemInitHelper::GetFilespaceVersion(configManager)
                                        : FilespaceVersion::Unknown;
    // The checks of the parameters alone come before the bucket step, so that a refused
    // parameter leaves no bucket and no probe request behind.
    const FileSystemInitParamHelper helper(prepared, stored, mode);
    ValidateStorageClassParameterUsage(prepared, mode, helper);
    prepared["bucketName"] = PrepareS3Environment(prepared, mode);
    return {std::move(prepared), helper.GetFilespaceVersion()};
}

std::string S3FileSystemInitializer::SetUpBucket(const FileSystemInitParams& params,
                                                 const ActorRef& store, InitializerMode mode) const
{
    const bool listRequired = FileSystemInitHelper::IsListBucketPermissionRequired(configManager);
    if (mode == InitializerMode::Reconfigure)
    {
        return FileSystemInitHelper::CheckBucketPermissions(params, store, listRequired);
    }
    return FileSystemInitHelper::CreateBucket(params, store, filespaceId, listRequired);
}

std::optional<std::string>
S3FileSystemInitializer::TryDetectedProxies(const FileSystemInitParams& params,
                                            const ActorRef& store, InitializerMode mode) const
{
    using namespace S3FileSystemInitializerLocal;
    ConnectionParams connection = CallActor(0, store, &ObjectStoreConfig::GetConnectionParams);
    auto proxyPair = std::find_if(connection.begin(), connection.end(),
                                  [](const auto& pair) { return pair.first == "proxy"; });
    if (proxyPair == connection.end())
    {
        connection.emplace_back("proxy", "");
        proxyPair = std::prev(connection.end());
    }
    const std::string url =
        LastValue(connection, "protocol") + "://" + LastValue(connection, "endpoint");

    const std::unique_ptr<ProxyResolverBase> resolver = proxyResolverFactory("initializer", "");
    resolver->Resolve(url);
    // A resolver hands its list out once and then starts over; one that keeps saying it has
    // more would otherwise be asked forever, so a proxy handed out again ends the search.
    std::vector<TcpProxyConfig> tried;
    while (resolver->HasMoreProxies(url))
    {
        TcpProxyConfig proxy = resolver->GetNextProxy(url);
        if (std::find(tried.begin(), tried.end(), proxy) != tried.end())
        {
            break;
        }
        tried.push_back(proxy);
        if (proxy.host.empty())
        {
            continue;
        }
        proxyPair->second = std::string(proxy.UriText());
        CallActor(0, store, &ObjectStoreConfig::Reconfigure, connection);
        try
        {
            std::string bucket = SetUpBucket(params, store, mode);
            if (IsEnabled(LogLevel::Info))
            {
                Log(LogLevel::Info, "Object store reached through proxy ", ProxyForLog(proxy));
            }
            return bucket;
        }
        catch (const ObjectStoreAuthException& refusal)
        {
            if (IsEnabled(LogLevel::Info))
            {
                Log(LogLevel::Info, "Object store refused through proxy ", ProxyForLog(proxy), ": ",
                    PlainMessage(refusal));
            }
        }
    }
    return std::nullopt;
}

SandboxKeyTable S3FileSystemInitializer::ReadSandboxKeyTable() const
{
    return ParseSandboxKeyTable(CallActor(0, configManager, &ConfigManagerBase::GetTargetSetting,
                                          std::string("InitializerTuning"),
                                          std::string("S3SandboxKeyTable"))
                                    .AsString());
}
