/*
 * Forwards metadata store calls to a remote service and turns its answers back into stage types.
 * FetchData, ApplyData and InvokeStageProc each fill a protobuf request, wait for the answer up to
 * the configured time limit, check its type and then read it. ApplyData also runs under the epoch
 * manager and turns a conflict refusal into an exception that carries the conflicting pairs. The
 * time limit starts from the defaults in OnStart and is replaced once SetConfigManager has fetched
 * the settings. A GetVersion procedure call updates the key stack version that the form of later
 * requests depends on.
 */
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/Profile/ProfileScope.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingListGetters.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyInternal.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyIterator.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"
#include "Node/EpochManager.h"
#include "Node/ExecuteWithEpoch.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using MetaStoreProxyInternal::Bytes;
using MetaStoreProxyInternal::ReadPacked;
using MetaStoreProxyInternal::ReadRange;
using MetaStoreProxyInternal::ReadVersion;
using MetaStoreProxyInternal::TimesAsVersionMsg;
using MetaStoreProxyInternal::TupleOf;
using MetaStoreProxyInternal::WriteVersion;

// Stands for "no limit" in the queries. It is not sent: the field is left out of the request
// instead, whereas a limit of 0 is written like any other number.
constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

} // namespace

MetaStoreProxy::MetaStoreProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                               const ActorRef& sessionTokenSource, std::uint32_t maxInFlight)
    : ProxyBase(service, heartbeatSource, sessionTokenSource, CheckInterval, maxInFlight, Unlimited,
                0, 2)
{
    // The hub's answers must parse into their typed payload, or every call would miss it.
    RegisterMetaStoreServiceMessages();
}

void MetaStoreProxy::OnStart()
{
    ProxyBase::OnStart();
    // A starting value until Reconfigure supplies the configured one. The at() call throws if the
    // settings list is empty, instead of reading past its end.
    timeLimit = Config::GetRemoteKeystoreSettings().at(0).GetDefaultSetting().AsUint32();
}

void MetaStoreProxy::OnStop()
{
    // Gives up this object's share only. An ApplyData call still in progress holds its own, so the
    // manager lives until that call ends.
    epochManager.reset();
    ProxyBase::OnStop();
}

// The body pointer handed back points into the returned request, so it may be used only while the
// request exists and has not been sent.
std::unique_ptr<RequestMessage> MetaStoreProxy::CreateMetaStoreRequest(int type,
                                                                       MetaStoreRequestMsg** body)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    *body = request->GetContent().MutableExtension(meta_store_request);
    (*body)->set_type(static_cast<MetaStoreRequestType>(type));
    return request;
}

std::chrono::milliseconds MetaStoreProxy::RequestLimit() const
{
    // Widened before the multiplication: 5,000,000 seconds are 5,000,000,000 milliseconds, which
    // no longer fits in 32 bits.
    return std::chrono::milliseconds(std::uint64_t{timeLimit} * 1000);
}

FetchResult MetaStoreProxy::FetchData(const FetchQuery& query)
{
    PROFILE_FUNCTION();
    MetaStoreRequestMsg* body = nullptr;
    std::unique_ptr<RequestMessage> request = CreateMetaStoreRequest(FETCH_DATA_REQUEST, &body);
    // The time goes out in one of two forms, a version message or a packed 64-bit number, and
    // exactly one of them is set.
    if (TimesAsVersionMsg())
    {
        WriteVersion(*body->mutable_time_version(), query.version);
    }
    else
    {
        body->set_time(query.version.ToPackedUint64());
    }
    FetchKeysMsg& fetch = *body->mutable_fetch_keys();
    MetaStoreProxyInternal::WriteRange(*fetch.mutable_range(), query.range);
    if (query.maxSize != Unlimited)
    {
        fetch.set_max_size(query.maxSize);
    }
    if (query.maxKeys != Unlimited)
    {
        fetch.set_max_keys(query.maxKeys);
    }
    // An empty resume key means the fetch starts at the beginning of the range, so no cursor is
    // sent.
    if (query.resumeKey.GetSize() != 0)
    {
        fetch.set_cursor(Bytes(query.resumeKey));
    }

    // Held as a shared pointer because the iterator built below works on data inside this
    // response, beyond the end of this method.
    const std::shared_ptr<const ResponseMessage> response =
        SendAndAwait(std::move(request), RequestLimit());
    const MetaStoreResponseMsg& answer = response->GetContent().GetExtension(meta_store_response);
    // Checked before any other field is read: reading an unset protobuf field gives a default
    // value, so a wrong answer could pass for an empty result.
    if (answer.type() != FETCH_DATA_RESPONSE)
    {
        THROW_EXCEPTION(InvalidStateException("Incorrect response type for fetch"));
    }
    const StageStoreTime time = ParseStoreTime(answer);
    const KeyRangeDataMsg& data = answer.fetch_keys().data();
    // The data pointer is valid only as long as the response lives, which is why the iterator is
    // given both.
    StageKeyRangeData fetched(ReadRange(data.range()),
                              std::make_unique<MetaStoreProxyIterator>(response, &data),
                              TupleOf(answer.fetch_keys().cursor()));
    if (data.has_result_range())
    {
        fetched.SetResultRange(ReadRange(data.result_range()));
    }
    return FetchResult{time, std::move(fetched)};
}

ApplyDataResult MetaStoreProxy::ApplyData(StageKeyRangeData* data, const StageStoreTime& time)
{
    PROFILE_FUNCTION();
    // A local share keeps the manager alive through the wait, even if OnStop or SetEpochManager
    // replaces the member meanwhile.
    const std::shared_ptr<EpochManager> manager = epochManager;
    // A missing manager is only logged. The call goes on and passes a null pointer to
    // ExecuteWithEpoch.
    if (manager == nullptr && GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "ApplyData() called without EpochManager!");
    }
    MetaStoreRequestMsg* body = nullptr;
    std::unique_ptr<RequestMessage> request = CreateMetaStoreRequest(APPLY_DATA_REQUEST, &body);
    ApplyDataMsg& apply = *body->mutable_apply_data();
    MetaStoreProxyInternal::WriteApplyData(apply, *data, time);

    std::unique_ptr<ResponseMessage> response;
    std::exception_ptr refusal;
    try
    {
        // A refused epoch can come back as a stored exception instead of being thrown. It is kept
        // so that it can be raised below if no response was received.
        refusal = ExecuteWithEpoch(GetLogger(), manager.get(),
                                   [&](const std::optional<EpochRequestParams>& params) {
                                       if (params)
                                       {
                                           // These fields are written through a reference into the
                                           // request, so they must be set before the request is
                                           // moved away in the send below.
                                           apply.set_node_id(params->nodeId);
                                           apply.set_epoch(params->epoch);
                                           apply.set_connection(params->connection);
                                       }
                                       response = SendAndAwait(std::move(request), RequestLimit());
                                   });
    }
    catch (const InvalidStateWithErrorException& error)
    {
        // Has to be called from inside this handler, because it may rethrow the exception being
        // handled. It does not return, so the code below runs only when nothing was thrown.
        ConvertErrorAndRethrow(error);
    }
    if (response == nullptr)
    {
        // The epoch manager's failure handler returned after the hub refused the epoch: there is
        // no answer to read, and the data was not applied.
        std::rethrow_exception(refusal);
    }
    const MetaStoreResponseMsg& answer = response->GetContent().GetExtension(meta_store_response);
    if (answer.type() != APPLY_DATA_RESPONSE)
    {
        THROW_EXCEPTION(InvalidStateException("Incorrect response type for apply"));
    }
    ApplyDataResult result;
    result.time = ParseStoreTime(answer);
    // A conflict flag in a normal answer is passed on as a result. Conflicts that the hub raises
    // as an error arrive as ConflictExtendedException instead.
    result.conflicts = answer.apply().flag();
    return result;
}

StageProcResult MetaStoreProxy::InvokeStageProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    MetaStoreRequestMsg* body = nullptr;
    std::unique_ptr<RequestMessage> request =
        CreateMetaStoreRequest(INVOKE_PROCEDURE_REQUEST, &body);
    // Without a fetch version the request carries no time at all, unlike FetchData, which sends
    // one with each request.
    if (params.fetchVersion)
    {
        if (TimesAsVersionMsg())
        {
            WriteVersion(*body->mutable_time_version(), *params.fetchVersion);
        }
        else
        {
            body->set_time(params.fetchVersion->ToPackedUint64());
        }
    }
    InvokeProcMsg& call = *body->mutable_invoke_proc();
    call.set_name(params.procName);
    call.set_params(Bytes(params.args));
    // The extra arguments travel in the cursor field and are left out when empty, while the main
    // arguments above are set even if they are empty.
    if (params.extraArgs.GetSize() != 0)
    {
        call.set_cursor(Bytes(params.extraArgs));
    }
    if (params.maxKeys != Unlimited)
    {
        call.set_max_keys(params.maxKeys);
    }
    if (params.maxSize != Unlimited)
    {
        call.set_max_size(params.maxSize);
    }

    const std::shared_ptr<const ResponseMessage> response =
        SendAndAwait(std::move(request), RequestLimit());
    const MetaStoreResponseMsg& answer = response->GetContent().GetExtension(meta_store_response);
    if (answer.type() != INVOKE_PROCEDURE_RESPONSE)
    {
        THROW_EXCEPTION(InvalidStateException("Incorrect response type for invoke proc"));
    }
    const InvokeProcResponse& procedure = answer.invoke_proc();
    StageProcResult result;
    result.result = TupleOf(procedure.result());
    // This one procedure is recognised by name, because its answer decides which time form
    // TimesAsVersionMsg selects from now on.
    if (params.procName == "GetVersion")
    {
        // Before the times are read: the hub's own answer may already use the new form, and a
        // failure further on must not keep the next requests on the old one.
        SetCurrentKeyStackVersion(ParseKeyStackVersionRecord(result.result).keyStackVersion);
    }
    result.storeTime = ParseStoreTime(answer);
    // The cursor of the answer becomes the status of the result; without one, the status keeps its
    // initial value.
    if (procedure.has_cursor())
    {
        result.status = TupleOf(procedure.cursor());
    }
    // One answer can hold several ranges. Their iterators all receive the same response, since
    // each data pointer leads into it.
    for (const KeyRangeDataMsg& data : procedure.data())
    {
        // The reference returned by emplace_back is used only within this pass; adding the next
        // range may move the elements and leave it dangling. The ranges get an empty cursor,
        // because the answer has one cursor for the whole call.
        StageKeyRangeData& added = result.data.emplace_back(
            ReadRange(data.range()), std::make_unique<MetaStoreProxyIterator>(response, &data),
            Tuple());
        if (data.has_result_range())
        {
            added.SetResultRange(ReadRange(data.result_range()));
        }
    }
    return result;
}

void MetaStoreProxy::SetConfigManager(const ActorRef& configManager)
{
    // Waits for the configuration manager's answer and applies it at once, so requests sent after
    // this method returns use the configured limit.
    const Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterActor,
                  std::string(SettingsName));
    Reconfigure(settings);
}

void MetaStoreProxy::SetEpochManager(std::unique_ptr<EpochManager> manager)
{
    // Taken over as unique but stored as shared, so that a running ApplyData can keep the old
    // manager while a new one takes its place. Passing null removes the manager.
    epochManager = std::move(manager);
}

void MetaStoreProxy::Reconfigure(const Config::SettingList& settings)
{
    // RequestLimit reads this field for each send, so a change affects the requests that follow
    // and not those already waiting.
    timeLimit = Config::GetUint32Setting(settings, TimeLimitSetting);
}

StageStoreTime MetaStoreProxy::ParseStoreTime(const MetaStoreResponseMsg& response)
{
    StageStoreTime time;
    // A form counts only when both of its times are present. A start_version with just a
    // current_time matches neither branch and throws; if both pairs are complete, the version form
    // wins.
    if (response.has_start_version() && response.has_current_version())
    {
        time.start = ReadVersion(response.start_version());
        time.current = ReadVersion(response.current_version());
    }
    else if (response.has_start_time() && response.has_current_time())
    {
        time.start = ReadPacked(response.start_time());
        time.current = ReadPacked(response.current_time());
    }
    else
    {
        THROW_EXCEPTION(InvalidArgumentException("Unable to deserialize message time."));
    }
    return time;
}

void MetaStoreProxy::ConvertErrorAndRethrow(const InvalidStateWithErrorException& error) const
{
    const std::shared_ptr<const ResponseMessage>& response = error.GetResponse();
    // The default instance is a static protobuf object, so an error without a response reads as
    // one without details and ends at the plain rethrow.
    const ServiceBaseProto::ResponseError& details =
        response != nullptr ? response->GetContent().error()
                            : ServiceBaseProto::ResponseError::default_instance();
    if (details.HasExtension(conflict_error))
    {
        const ConflictErrorResponseMsg& conflict = details.GetExtension(conflict_error);
        // A conflict error that names no transaction gives the caller nothing to merge. It is
        // logged and then rethrown unchanged, like any other refusal.
        if (conflict.transactions_size() > 0)
        {
            // The hub names one transaction per refusal; the synchroniser merges its keys.
            std::vector<BoxedKeyValue> keyValues;
            for (const ServiceBaseProto::KeyValueMsg& entry : conflict.transactions(0).key_values())
            {
                keyValues.emplace_back(ConstTuple(entry.key()), ConstTuple(entry.value()));
            }
            // Replaces the original exception, so the caller gets the conflicting pairs in typed
            // form and need not read the response itself.
            THROW_EXCEPTION(ConflictExtendedException(std::move(keyValues)));
        }
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error,
                            "Received conflict error without any conflicted keys!");
        }
    }
    // The hub's refusal as it came: same text, same answer, and where it was raised.
    throw;
}
