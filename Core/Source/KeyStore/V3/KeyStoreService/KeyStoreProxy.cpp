/*
 * Turns key-store calls into request messages: a call fills a typed payload, sends it, waits for
 * the answer and reads the typed payload of the response. The fetching calls pass the whole
 * response on to the iterator they return, while ApplyUpdates sends from within an epoch callback.
 * Most calls wait up to a configured limit, which is set at start and replaced through
 * Reconfigure; the range calls use fixed limits of their own.
 */
#include "KeyStore/V3/KeyStoreService/KeyStoreProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingListGetters.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreProxyInternal.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "KeyStore/V3/KeyStoreService/ProxyKeyStoreIterator.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"
#include "Node/EpochManager.h"
#include "Node/ExecuteWithEpoch.h"

#include <optional>
#include <string>
#include <utility>

namespace V3 {

namespace {

using KeyStoreProxyInternal::CopyPairs;
using KeyStoreProxyInternal::ReadVector;
using KeyStoreProxyInternal::VectorBytes;

} // namespace

KeyStoreProxy::KeyStoreProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                             const ActorRef& sessionTokenSource)
    : ProxyBase(service, heartbeatSource, sessionTokenSource, CheckInterval,
                ProxyUnthrottled::maxInFlight, ProxyUnthrottled::rate, ProxyUnthrottled::burst,
                ProxyUnthrottled::queueCredit)
{
    // The hub's answers must parse into their typed payload, or every call would miss it.
    RegisterKeyStoreServiceMessages();
}

void KeyStoreProxy::OnStart()
{
    ProxyBase::OnStart();
    // The default serves until SetConfigManager or Reconfigure brings a configured value. This
    // relies on the time limit being the first entry of the remote key store settings.
    timeLimit = Config::GetRemoteKeystoreSettings().at(0).GetDefaultSetting().AsUint32();
}

void KeyStoreProxy::OnStop()
{
    epochManager.reset();
    ProxyBase::OnStop();
}

std::chrono::milliseconds KeyStoreProxy::RequestLimit() const
{
    // The setting counts seconds, so 30 gives 30000 ms. It is widened to 64 bits before the
    // multiplication: in 32 bits, 4294968 s would wrap round to 704 ms.
    return std::chrono::milliseconds(std::uint64_t{timeLimit} * 1000);
}

// The result refers into `response`, which must outlive it. Without the check, a missing extension
// would read as a default payload with empty fields instead of an error.
const KeyStoreResponseMsg& KeyStoreProxy::ToKeyStoreResponse(const ResponseMessage& response)
{
    if (!response.GetContent().HasExtension(key_store_response))
    {
        THROW_EXCEPTION(InvalidStateException("Invalid server response!"));
    }
    return response.GetContent().GetExtension(key_store_response);
}

namespace {

// A new request's key-store payload of that type.
KeyStoreRequestMsg& PayloadOf(RequestMessage& request, KeyStoreRequestMsg::RequestType type)
{
    // Creates the payload inside the request, so the reference is filled in place and holds only
    // as long as the request lives.
    KeyStoreRequestMsg& payload = *request.GetContent().MutableExtension(key_store_request);
    payload.set_request_type(type);
    return payload;
}

} // namespace

VersionVector KeyStoreProxy::GetSyncTime()
{
    PROFILE_FUNCTION();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    PayloadOf(*request, KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST);
    const std::unique_ptr<ResponseMessage> response =
        SendAndAwait(std::move(request), RequestLimit());
    return ReadVector(ToKeyStoreResponse(*response).sync_time());
}

// `startTime` and `endTime` go both ways: they are sent as the bounds asked for, then overwritten
// with the start and sync time of the answer, so neither may be null. `gcTime` is output only and
// may be null. If sending or reading the answer fails, all three keep their values.
std::unique_ptr<TupleIterator> KeyStoreProxy::FetchUpdates(VersionVector* startTime,
                                                           VersionVector* endTime,
                                                           std::uint64_t maxFetchSize,
                                                           VersionVector* gcTime,
                                                           const FetchUpdatesOptions& options)
{
    PROFILE_FUNCTION();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    FetchUpdatesMsg& fetch =
        *PayloadOf(*request, KeyStoreRequestMsg::FETCH_UPDATES_REQUEST).mutable_fetch_updates();
    fetch.set_start_time(VectorBytes(*startTime));
    fetch.set_end_time(VectorBytes(*endTime));
    fetch.set_max_fetch_size(maxFetchSize);
    // Obtained even when there are no prefixes; the request then carries an empty key list, not a
    // missing one.
    OptionalKeysMsg& keys = *fetch.mutable_optional_keys();
    for (const Tuple& prefix : options.optionalKeys)
    {
        // Passed with its length, so a prefix that contains zero bytes is sent whole.
        keys.add_keys(prefix.GetData(), prefix.GetSize());
    }

    std::unique_ptr<ResponseMessage> response = SendAndAwait(std::move(request), RequestLimit());
    const KeyStoreResponseMsg& answer = ToKeyStoreResponse(*response);
    // All three are read before any is stored: the synchroniser takes a moved start as the mark
    // of a batch received, and would skip this one if a later vector failed after it.
    VersionVector start = ReadVector(answer.start_time());
    VersionVector end = ReadVector(answer.sync_time());
    // Read even when the caller passes no `gcTime`, so an unreadable vector fails the call for
    // every caller alike.
    VersionVector collected = ReadVector(answer.gc_time());
    *startTime = std::move(start);
    *endTime = std::move(end);
    if (gcTime != nullptr)
    {
        *gcTime = std::move(collected);
    }
    // The iterator owns the response from here on, and `answer` refers into it, so nothing may be
    // read through `answer` after this.
    return std::make_unique<ProxyKeyStoreIterator>(std::move(response));
}

std::uint64_t KeyStoreProxy::ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                          const VersionVector& endTime)
{
    PROFILE_FUNCTION();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    ApplyUpdatesMsg& apply =
        *PayloadOf(*request, KeyStoreRequestMsg::APPLY_UPDATES_REQUEST).mutable_apply_updates();
    // The count is settled while the request is filled; the service's answer does not change it.
    const std::uint64_t count =
        KeyStoreProxyInternal::WriteApplyUpdates(apply, updates, updateTime, endTime);

    // The epoch is taken after the pairs are copied, right before sending. A refused epoch has
    // gone to the manager's failure handler and is not the caller's failure.
    const std::shared_ptr<EpochManager> manager = epochManager;
    // The local shared pointer keeps the manager alive during the wait, even if OnStop or
    // SetEpochManager changes the member meanwhile.
    static_cast<void>(ExecuteWithEpoch(GetLogger(), manager.get(),
                                       [&](const std::optional<EpochRequestParams>& epoch) {
                                           // Without an epoch the three fields stay unset and the
                                           // request is sent without them.
                                           if (epoch)
                                           {
                                               apply.set_node_id(epoch->nodeId);
                                               apply.set_epoch(epoch->epoch);
                                               apply.set_epoch_connection(epoch->connection);
                                           }
                                           // Moves the request away, so the callback can send only
                                           // once. `apply` lies inside that request, which is why
                                           // the epoch fields are set before this.
                                           SendAndAwait(std::move(request), RequestLimit());
                                       }));
    return count;
}

std::unique_ptr<TupleIterator> KeyStoreProxy::FetchRanges(const std::vector<TupleRange>& ranges,
                                                          VersionVector* syncTime,
                                                          const FetchRangesOptions& /*options*/)
{
    PROFILE_FUNCTION();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    FetchRangesMsg& fetch =
        *PayloadOf(*request, KeyStoreRequestMsg::FETCH_RANGES_REQUEST).mutable_fetch_ranges();
    // The ranges keep the caller's order, and an empty list sends a request without ranges.
    for (const TupleRange& range : ranges)
    {
        KeyRangeMsg& sent = *fetch.add_ranges();
        sent.set_begin(range.begin.GetData(), range.begin.GetSize());
        sent.set_end(range.end.GetData(), range.end.GetSize());
    }

    std::unique_ptr<ResponseMessage> response =
        SendAndAwait(std::move(request), FetchRangesTimeLimit);
    *syncTime = ReadVector(ToKeyStoreResponse(*response).sync_time());
    // The sync time has to be read before this move, which leaves `response` null.
    return std::make_unique<ProxyKeyStoreIterator>(std::move(response));
}

void KeyStoreProxy::ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime)
{
    PROFILE_FUNCTION();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    ApplyRangesMsg& apply =
        *PayloadOf(*request, KeyStoreRequestMsg::APPLY_RANGES_REQUEST).mutable_apply_ranges();
    CopyPairs(pairs, *apply.mutable_pairs());
    apply.set_sync_time(VectorBytes(syncTime));
    // Nothing is read from the answer; waiting for it lets an error raised by SendAndAwait reach
    // the caller.
    SendAndAwait(std::move(request), ApplyRangesTimeLimit);
}

StoredProcBase::StageProcResult KeyStoreProxy::InvokeProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    // The procedure's name is the only part of `params` that is sent.
    PayloadOf(*request, KeyStoreRequestMsg::STORED_PROC_REQUEST)
        .mutable_invoke_proc()
        ->set_proc_name(params.procName);
    const std::unique_ptr<ResponseMessage> response =
        SendAndAwait(std::move(request), RequestLimit());
    StageProcResult result;
    result.result.Assign(ConstTuple(ToKeyStoreResponse(*response).proc_result()));
    return result;
}

// Registers for the settings named by SettingsName and blocks until the current ones arrive. They
// take the same path as a later change, through Reconfigure.
void KeyStoreProxy::SetConfigManager(const ActorRef& configManager)
{
    const Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterActor,
                  std::string(SettingsName));
    Reconfigure(settings);
}

void KeyStoreProxy::SetEpochManager(std::unique_ptr<EpochManager> manager)
{
    // Becomes shared ownership here, which is what lets ApplyUpdates hold on to the manager it
    // started with.
    epochManager = std::move(manager);
}

void KeyStoreProxy::Reconfigure(const Config::SettingList& settings)
{
    // Counts for calls that ask RequestLimit from now on; a wait already begun keeps the limit it
    // was given.
    timeLimit = Config::GetUint32Setting(settings, TimeLimitSetting);
}

} // namespace V3
