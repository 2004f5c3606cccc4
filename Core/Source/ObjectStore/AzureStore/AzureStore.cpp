#include "ObjectStore/AzureStore/AzureStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Utils/MaskSecret.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/BucketNameHelper.h"

namespace AzureStoreLocal {

constexpr std::uint32_t sdkThreads = 65;

// Runs `action` when the scope ends, also by an exception.
template <typename F>
class OnScopeExit
{
public:
    explicit OnScopeExit(F action)
        : m_action(std::move(action))
    {}
    ~OnScopeExit() { m_action(); }

    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    F m_action;
};

} // namespace AzureStoreLocal

AzureStore::AzureStore(bool useDevelopmentStorage, ObjectStoreProviderConfig settings,
                       bool publishSasTokens, AzureStoreOptions options)
    : Tracer(EventTracerManager::GetTracer("azurestore"))
    , Settings(std::move(settings))
    , CancellationSource(std::make_unique<AzureCancellationSource>())
    , ResetFlag(std::make_shared<std::atomic<bool>>(false))
    , UseDevelopmentStorage(useDevelopmentStorage)
    , PublishSasTokens(publishSasTokens)
    , Options(std::move(options))
{
    AzureLowLevelHelper::InitApi(AzureStoreLocal::sdkThreads);
}

ObjectStore::Type AzureStore::GetType()
{
    return Type::Azure;
}

std::string AzureStore::ConstructBucketName(const std::string& prefix,
                                            const std::string& filespaceId)
{
    return BucketNameHelper::ConstructBucketName(prefix, filespaceId);
}

void AzureStore::OnStart()
{
    CreateClient();
    ExecuteSafe([this] { ScheduledGenerateSasToken(); });
}

void AzureStore::StopChildren()
{
    Client.reset();
    CallableActor::StopChildren();
}

std::shared_ptr<AzureStore::AzureClient> AzureStore::GetClientRef() const
{
    if (!Client)
    {
        THROW_EXCEPTION(ObjectStoreAccessDeniedException(),
                        "Cannot connect to Azure blob store due to invalid configuration");
    }
    return Client;
}

void AzureStore::ValidateRequestIsReset(const std::shared_ptr<std::atomic<bool>>& flag)
{
    if (flag && flag->load())
    {
        THROW_EXCEPTION(ObjectStoreConnectionResetException());
    }
}

std::unique_ptr<AzureCancellationToken> AzureStore::CurrentToken() const
{
    auto token = std::make_unique<AzureCancellationToken>();
    token->token = CancellationSource->GetToken();
    return token;
}

std::unique_ptr<AzureStorageAccount> AzureStore::CreateAccount() const
{
    if (UseDevelopmentStorage)
    {
        return std::make_unique<AzureStorageAccount>(
            AzureStorageAccount::ForEmulator(Options.emulator));
    }
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Using account name: ", MaskSecret(Settings.accessKeyId));
    }
    return std::make_unique<AzureStorageAccount>(AzureStorageAccount::ForAccount(
        Settings.accessKeyId, Settings.secretKey, Settings.endpoint, Settings.useHttps));
}

void AzureStore::CreateClient()
{
    // A new generation; the previous flag and source are let go without being set: requests in
    // flight finish on their old client.
    ResetFlag = std::make_shared<std::atomic<bool>>(false);
    CancellationSource = std::make_unique<AzureCancellationSource>();
    Client = std::make_shared<AzureClient>();
    const Logger& log = GetLogger();
    try
    {
        Client->Account = CreateAccount();
    }
    catch (const std::exception& e)
    {
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Cannot create Azure account: ", e.what());
        }
        Client.reset();
        throw;
    }
    try
    {
        AzureRequestOptions requestOptions;
        requestOptions.connectTimeout = Options.connectTimeout;
        requestOptions.noActivityTimeout = Options.noActivityTimeout;
        requestOptions.maximumExecutionTime = Options.maximumExecutionTime;
        requestOptions.trustAnchors = Options.trustAnchors;
        requestOptions.serverTimeout = std::max(
            std::chrono::seconds(1),
            std::chrono::duration_cast<std::chrono::seconds>(Options.maximumExecutionTime));
        Client->BlobClient = std::make_unique<AzureBlobClient>(*Client->Account, requestOptions);
    }
    catch (const std::exception& e)
    {
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Cannot create Azure client: ", e.what());
        }
        Client->Account.reset();
        Client.reset();
        throw;
    }
}

void AzureStore::Reconfigure(const ConnectionParams& params)
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Trying to reconfigure Azure client...");
    }
    ObjectStoreProviderConfig settings = ObjectStoreSettings::Parse(params);
    if (settings == Settings)
    {
        return;
    }
    Settings = std::move(settings);
    CreateClient();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Azure client reconfigured.");
    }
}

void AzureStore::ChangeConcurrency(const ObjectStoreConcurrency&)
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Changing settings is not supported for Azure filesystems");
    }
}

void AzureStore::ResetConnections()
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Resetting Azure client connections");
    }
    ResetFlag->exchange(true);
    CancellationSource->Cancel();
    CreateClient();
}

ConnectionParams AzureStore::GetConnectionParams()
{
    ConnectionParams params = {
        {"accessKeyId", Settings.accessKeyId},
        {"secretKey", Settings.secretKey},
        {"serverAccessKeyId", Settings.accessKeyId},
        {"serverSecretKey", Settings.secretKey},
        {"provider", Settings.provider},
        {"region", Settings.region},
        {"endpoint", Settings.endpoint},
        {"protocol", Settings.useHttps ? "https" : "http"},
    };
    if (Settings.locationConstraint)
    {
        params.emplace_back("locationConstraint", "true");
    }
    if (Settings.virtualAddressing)
    {
        params.emplace_back("virtualAddressing", "true");
    }
    return params;
}

void AzureStore::ChangedRemoteCacheConfiguration(const std::optional<RemoteCacheConfiguration>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

AzureStore::SasSchedule AzureStore::GetSasSchedule()
{
    if (IsDebugConditionSet("AzureStore.FastSasTokenRefresh"))
    {
        return SasSchedule{std::chrono::seconds(15), std::chrono::seconds(5)};
    }
    return SasSchedule{std::chrono::seconds(3600), std::chrono::seconds(600)};
}

void AzureStore::ScheduledGenerateSasToken()
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V7 || !PublishSasTokens)
    {
        return;
    }
    if (!ConfigManagerRef)
    {
        ConfigManagerRef = FindActor("ServerConfigManager");
    }
    if (!ConfigManagerRef)
    {
        THROW_EXCEPTION(
            InternalErrorException("Cannot generate SAS tokens without a config manager"));
    }
    const auto refreshPeriod = GetSasSchedule().refreshPeriod;
    const AzureStoreLocal::OnScopeExit scheduleNext([this, refreshPeriod] {
        const ActorRef self = GetSelf().lock();
        if (!self)
        {
            return;
        }
        auto call = MakeMethodCall(&AzureStoreInternal::ScheduledGenerateSasToken);
        call->SetPriority(GetCurrentPriority());
        auto promise = std::make_unique<Promise<void>>(self);
        SendDelayed(std::chrono::duration_cast<std::chrono::milliseconds>(refreshPeriod).count(),
                    self,
                    std::make_unique<Query<void>>(GetSelf(), std::move(call), std::move(promise)));
    });
    GenerateSasToken();
}

void AzureStore::GenerateSasToken()
{
    // The emulator's account when the store talks to it; the configured account otherwise.
    const std::string accountName =
        UseDevelopmentStorage ? Options.emulator.accountName : Settings.accessKeyId;
    const AzureSharedKey key(accountName, UseDevelopmentStorage ? Options.emulator.accountKey
                                                                : Settings.secretKey);
    AzureAccountSasPolicy policy;
    policy.expiry = std::chrono::system_clock::now() + GetSasSchedule().lifetime;
    const std::string token = key.AccountSas(policy);

    const Config::SettingList settings = {Config::Setting("FilespaceConfig.accessTokenConfig",
                                                          Config::MultiString{accountName, token})};
    AwaitCall(GetCurrentPriority(), ConfigManagerRef, &ConfigManagerBase::SetGlobalConfig, settings,
              ConfigManagerBase::CallerKind::Internal);
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Refreshed SAS token");
    }
}
