#pragma once

#include "ConfigManager/Configurable.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyConfig.h"
#include "MetaStore/MetaStoreProxy/ProxyEpochControl.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <memory>

class InvalidStateWithErrorException;
class MetaStoreRequestMsg;
class MetaStoreResponseMsg;

// The client's actor for the hub's metadata-store service ("RemoteKeystore"): a SyncStore whose
// three operations each send one MetaStoreRequestMsg (extension 201) and turn the answer into the
// stages' records, so that the client synchroniser fetches, applies and runs procedures on the
// hub as on a local store.
//
// Times travel in the form the process's key-stack version chooses when the request is built
// (packed below 3, VersionMsg from 3 on); running "GetVersion" through the proxy sets that
// version from the hub's answer. Applied data goes under the node's epoch once an epoch manager
// is handed over (ExecuteWithEpoch). Every request waits at most MetadataUpdatesTimeout seconds
// (60 from the start, then the "RemoteKeystore" section's value), and at most `maxInFlight`
// requests are at the hub at once, the rest queued by the throttler.
//
// Failures: an answer of another operation's type fails with InvalidStateException "Incorrect
// response type for fetch" ("... for apply", "... for invoke proc"); an answer without a whole
// pair of times with InvalidArgumentException "Unable to deserialize message time."; an apply the
// hub refuses for conflicts with ConflictExtendedException holding the first conflicting
// transaction's key/values; an epoch the hub refuses reaches the epoch manager's failure handler,
// and when that returns the apply fails with the hub's EpochServiceException. Everything else is
// ProxyBase's (lost connection, time-out, the hub's error types, an older hub, stop).
class MetaStoreProxy
    : public ProxyBase<SyncStore, MetaStoreProxyConfig, ProxyEpochControl, Config::Configurable>
{
public:
    // The period of the time-out check while requests are pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;
    // The name under which the proxy takes its settings.
    static constexpr const char* SettingsName = "RemoteKeystore";
    static constexpr const char* TimeLimitSetting = "MetadataUpdatesTimeout";

    // service: the hub service; heartbeatSource, sessionTokenSource: the hub session (either may
    // be empty). maxInFlight: the requests at the hub at once (5 where the client creates one).
    // Registers the service's messages with the runtime.
    MetaStoreProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                   const ActorRef& sessionTokenSource, std::uint32_t maxInFlight);

    // ProxyBase's start, then the time limit becomes the setting's default (60 s).
    void OnStart() override;

    FetchResult FetchData(const FetchQuery& query) override;
    // Sends the data's range (its covered range when set) and its iterator's entries from the
    // current position on; the iterator is left at its end.
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult InvokeStageProc(const ProcParams& params) override;

    void SetConfigManager(const ActorRef& configManager) override;
    void SetEpochManager(std::unique_ptr<EpochManager> manager) override;

    // Takes MetadataUpdatesTimeout for requests sent from now on; throws the missing-setting
    // error when the list lacks it, the limit then unchanged.
    void Reconfigure(const Config::SettingList& settings) override;
    // Always empty.
    Config::EffectiveConfigMap GetEffectiveConfig() const override { return {}; }
    Config::ConfigApplyStatusList GetConfigStatus() const override { return {}; }

    // The hub store's time of an answer: the VersionMsg pair when both are present, else the
    // packed pair read with the current key-stack widths (whose error a key stack from 3 on
    // gives). Throws InvalidArgumentException "Unable to deserialize message time." when neither
    // pair is whole.
    static StageStoreTime ParseStoreTime(const MetaStoreResponseMsg& response);

protected:
    // Releases the epoch manager first, then ProxyBase's stop.
    void OnStop() override;

private:
    // A request with its MetaStoreRequestMsg of that type (a MetaStoreRequestType).
    std::unique_ptr<RequestMessage> CreateMetaStoreRequest(int type, MetaStoreRequestMsg** body);
    std::chrono::milliseconds RequestLimit() const;

    // Called inside the handler of `error`: throws ConflictExtendedException for a conflict
    // refusal that names keys, else rethrows the error.
    [[noreturn]] void ConvertErrorAndRethrow(const InvalidStateWithErrorException& error) const;

    std::uint32_t timeLimit = 0;
    // Shared so that an apply waiting for its answer keeps the manager it started with while a
    // new one is handed over or the proxy stops.
    std::shared_ptr<EpochManager> epochManager;
};
