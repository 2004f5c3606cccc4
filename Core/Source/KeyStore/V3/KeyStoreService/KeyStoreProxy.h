#pragma once

#include "ConfigManager/Configurable.h"
#include "KeyStore/V3/KeyStoreService/StoredProcBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyConfig.h"
#include "MetaStore/MetaStoreProxy/ProxyEpochControl.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <memory>

class EpochManager;

namespace V3 {

class KeyStoreResponseMsg;

// The client's actor for the hub's version-3 key-store service ("KeyStoreService"), created as
// "RemoteKeystore": it makes the hub's store look like a local KeyStoreUpdater, so that the
// key-store synchroniser pulls from and pushes to it as to the local store, and runs stored
// procedures ("GetVersion") there. Each call is exactly one KeyStoreRequestMsg (extension 101)
// and one answer; nothing is retried, batched or kept.
//
// Time limits: FetchRanges waits 60 s and ApplyRanges 30 s; the other calls wait the setting
// RemoteKeystore.MetadataUpdatesTimeout in seconds (60 from the start, then the configuration
// manager's value), read when the call starts. Applied updates go under the node's epoch once an
// epoch manager is handed over; a refused epoch (hub error type 7) reaches the manager's failure
// handler, not the caller.
//
// Failures: an answer without the key-store payload where one is read fails with
// InvalidStateException "Invalid server response!"; a version-vector field that is missing or
// malformed fails with the version-vector reader's error (std::bad_cast below 8 bytes). The rest
// is ProxyBase's (lost connection, time-out, the hub's error types, an older hub, stop).
class KeyStoreProxy : public ProxyBase<KeyStoreUpdater, MetaStoreProxyConfig, Config::Configurable,
                                       StoredProcBase, ProxyEpochControl>
{
public:
    // The period of the time-out check while requests are pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;
    static constexpr std::chrono::milliseconds FetchRangesTimeLimit{60000};
    static constexpr std::chrono::milliseconds ApplyRangesTimeLimit{30000};
    // The name under which the proxy takes its settings.
    static constexpr const char* SettingsName = "RemoteKeystore";
    static constexpr const char* TimeLimitSetting = "MetadataUpdatesTimeout";

    // service: the hub service "KeyStoreService"; heartbeatSource, sessionTokenSource: the hub
    // session (either may be empty). Registers the service's messages with the runtime.
    KeyStoreProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                  const ActorRef& sessionTokenSource);

    // ProxyBase's start, then the time limit becomes the setting's default (60 s).
    void OnStart() override;

    VersionVector GetSyncTime() override;
    // Sends both vectors, the size and the options' key prefixes (always, also when empty; the
    // skip-list choice stays local). The answer's three vectors are all read before any of
    // *startTime, *endTime and *gcTime is replaced, so a bad answer leaves the caller's vectors
    // as they were. The returned iterator owns the answer.
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector* startTime, VersionVector* endTime,
                                                std::uint64_t maxFetchSize, VersionVector* gcTime,
                                                const FetchUpdatesOptions& options) override;
    // Sends every entry of `updates` from its current position on (it is left at its end) in one
    // request; returns how many were sent, also when the hub refused the epoch.
    std::uint64_t ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                               const VersionVector& endTime) override;
    // The options stay local. Sets *syncTime from the answer; the iterator owns the answer.
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                               VersionVector* syncTime,
                                               const FetchRangesOptions& options) override;
    // Sends every entry of `pairs` from its current position on, without an epoch.
    void ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime) override;

    // The result tuple is a copy of the answer's; empty when the answer has none.
    StageProcResult InvokeProc(const ProcParams& params) override;

    void SetConfigManager(const ActorRef& configManager) override;
    void SetEpochManager(std::unique_ptr<EpochManager> manager) override;

    // Takes MetadataUpdatesTimeout for requests sent from now on; throws the missing-setting
    // error when the list lacks it, the limit then unchanged.
    void Reconfigure(const Config::SettingList& settings) override;
    // Always empty.
    Config::EffectiveConfigMap GetEffectiveConfig() const override { return {}; }
    Config::ConfigApplyStatusList GetConfigStatus() const override { return {}; }

    // The key-store payload of an answer, inside it. Throws InvalidStateException "Invalid
    // server response!" when the answer lacks it.
    static const KeyStoreResponseMsg& ToKeyStoreResponse(const ResponseMessage& response);

protected:
    // Releases the epoch manager first, then ProxyBase's stop.
    void OnStop() override;

private:
    std::chrono::milliseconds RequestLimit() const;

    std::uint32_t timeLimit = 0;
    // Shared so that an apply waiting for its answer keeps the manager it started with while a
    // new one is handed over or the proxy stops: the waiting call acknowledges its epoch on it.
    std::shared_ptr<EpochManager> epochManager;
};

} // namespace V3
