/*
 * Serves the metadata-store protocol: it turns each request envelope into a call on the hub's
 * store and the outcome into a response envelope. ProcessRequest picks the path: fetches, applies
 * and most procedures go through m_link, while file locks and the version procedure are answered
 * from other parts held in m_parts. Answers also carry the hub's store time, in a form that
 * depends on the key stack. Malformed requests leave as exceptions, whereas refused epochs and
 * conflicts come back as prepared error responses.
 */
#include "Support/Hub/HubKeyStoreService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "Node/Epoch.pb.h"
#include "Node/NodeMessages.h"
#include "Support/Hub/HubApplyEpoch.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace HubTest {

namespace {

// The low 48 bits of a packed time hold the counter and the bits above them the node.
constexpr std::uint64_t CounterMask = (std::uint64_t{1} << 48) - 1;
constexpr const char* VersionProcedure = "GetVersion";

std::string BytesOf(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

Version FromMessage(const VersionMsg& version)
{
    return Version::FromNodeAndCounter(NodeId(version.node_id()), version.counter());
}

// The packed form is read whatever the hub's own key stack: its layout does not depend on it.
Version FromPacked(std::uint64_t packed)
{
    // For example, 0x0007000000000005 shifted right by 48 gives node 7, and masked it gives
    // counter 5.
    return Version::FromNodeAndCounter(NodeId(static_cast<std::uint32_t>(packed >> 48)),
                                       packed & CounterMask);
}

void ToMessage(const Version& time, VersionMsg& version)
{
    version.set_node_id(time.GetNodeId());
    version.set_counter(time.GetCounter());
}

// The version message wins over the packed time when a request carries both. No value means that
// the caller named no time, which Fetch replaces by the default version and Invoke passes on as
// absent.
std::optional<Version> RequestTime(const MetaStoreRequestMsg& call)
{
    if (call.has_time_version())
    {
        return FromMessage(call.time_version());
    }
    if (call.has_time())
    {
        return FromPacked(call.time());
    }
    return std::nullopt;
}

StageStoreTime ApplyTime(const ApplyDataMsg& apply)
{
    StageStoreTime time;
    // Both halves must come in the same form. A start version with only a packed current time
    // matches neither branch and is refused, so a time is never pieced together from two
    // encodings.
    if (apply.has_start_version() && apply.has_current_version())
    {
        time.start = FromMessage(apply.start_version());
        time.current = FromMessage(apply.current_version());
    }
    else if (apply.has_start_time() && apply.has_current_time())
    {
        time.start = FromPacked(apply.start_time());
        time.current = FromPacked(apply.current_time());
    }
    else
    {
        THROW_EXCEPTION(InvalidArgumentException("The apply carries no complete store time"));
    }
    return time;
}

void SetStoreTime(MetaStoreResponseMsg& answer, const StageStoreTime& time)
{
    // Key stacks before V3 get the packed integers and later ones the version messages; an answer
    // never carries both.
    if (CurrentKeyStackVersion() < KeyStackVersion::V3)
    {
        answer.set_start_time(time.start.ToPackedUint64());
        answer.set_current_time(time.current.ToPackedUint64());
        return;
    }
    ToMessage(time.start, *answer.mutable_start_version());
    ToMessage(time.current, *answer.mutable_current_version());
}

BoxedRange RangeOf(const KeyRangeMsg& range)
{
    return BoxedRange::FromKeys(ConstBoxedKey(ConstTuple(range.begin())),
                                ConstBoxedKey(ConstTuple(range.end())));
}

void WriteRange(const BoxedRange& range, KeyRangeMsg& message)
{
    message.set_begin(BytesOf(range.begin.GetBoxedKey()));
    message.set_end(BytesOf(range.end.GetBoxedKey()));
}

void WriteData(StageKeyRangeData& data, KeyRangeDataMsg& message)
{
    WriteRange(data.GetRequestedRange(), *message.mutable_range());
    // The result range is sent only when it differs from the requested one, so a reader must take
    // its absence to mean that the requested range was covered.
    if (data.GetRange() != data.GetRequestedRange())
    {
        WriteRange(data.GetRange(), *message.mutable_result_range());
    }
    // The iterator may be null for a result without records. The loop uses it up, which is why the
    // data is taken by non-const reference and can be written only once.
    StageIterator* records = data.GetData();
    for (; records != nullptr && records->IsValid(); records->MoveNext())
    {
        ServiceBaseProto::KeyValueMsg& pair = *message.add_key_values();
        pair.set_key(BytesOf(records->GetKey().GetBoxedKey()));
        pair.set_value(BytesOf(records->GetValue().GetBoxedValue()));
    }
}

// The pushed records, parsed now so that a malformed one refuses the apply before anything runs.
std::unique_ptr<StageIterator> RecordsOf(const KeyRangeDataMsg& data)
{
    int next = 0;
    return std::make_unique<StagePersistentIterator>(
        [&data, &next]() -> BoxedKeyValue {
            // An empty pair tells the iterator that the input has ended.
            if (next == data.key_values_size())
            {
                return BoxedKeyValue();
            }
            const ServiceBaseProto::KeyValueMsg& pair = data.key_values(next++);
            return BoxedKeyValue(ConstTuple(pair.key()), ConstTuple(pair.value()));
        },
        nullptr);
}

std::unique_ptr<ResponseMessage> NewResponse(MetaStoreResponseType type)
{
    auto response = std::make_unique<ResponseMessage>();
    response->GetContent().MutableExtension(meta_store_response)->set_type(type);
    return response;
}

} // namespace

// The link is made from m_parts.store because `parts` has already been moved from at that point.
HubKeyStoreService::HubKeyStoreService(HubServiceContext context, HubKeyStoreParts parts)
    : StandInService(KeyStoreServiceName, std::move(context))
    , m_parts(std::move(parts))
    , m_link(m_parts.store->Link())
{
    RegisterMetaStoreServiceMessages();
    RegisterNodeMessages();
}

HubKeyStoreService::~HubKeyStoreService() = default;

// Gives a name even for a call that ProcessRequest will refuse, so it answers "unknown" where the
// latter throws.
std::string HubKeyStoreService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(meta_store_request) ||
        !envelope.GetExtension(meta_store_request).has_type())
    {
        return "unknown";
    }
    switch (envelope.GetExtension(meta_store_request).type())
    {
    case FETCH_DATA_REQUEST:
        return "FetchData";
    case APPLY_DATA_REQUEST:
        return "ApplyData";
    case INVOKE_PROCEDURE_REQUEST:
        return "InvokeProc";
    }
    return "unknown";
}

// Empty for anything but a procedure call with a body, so callers need not check the request type
// first.
std::string HubKeyStoreService::ProcedureOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(meta_store_request))
    {
        return {};
    }
    const MetaStoreRequestMsg& call = envelope.GetExtension(meta_store_request);
    return call.type() == INVOKE_PROCEDURE_REQUEST && call.has_invoke_proc()
               ? call.invoke_proc().name()
               : std::string();
}

void HubKeyStoreService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    if (!envelope.HasExtension(meta_store_request) ||
        !envelope.GetExtension(meta_store_request).has_type())
    {
        THROW_EXCEPTION(InvalidArgumentException("No metadata-store request in the call"));
    }
    const MetaStoreRequestMsg& call = envelope.GetExtension(meta_store_request);
    // File-lock procedures are taken out before the switch because the store does not run them;
    // their state lives in m_parts.fileLocks.
    if (call.type() == INVOKE_PROCEDURE_REQUEST && call.has_invoke_proc() &&
        IsFileLockProcedure(call.invoke_proc().name()))
    {
        Respond(ReplyContext::Of(*request), InvokeFileLocks(*request));
        return;
    }
    std::unique_ptr<ResponseMessage> response;
    // The helpers parse boxed tuples from the request at several depths, so the translation of a
    // bad one is done once, around all three calls.
    try
    {
        switch (call.type())
        {
        case FETCH_DATA_REQUEST:
            response = Fetch(call);
            break;
        case APPLY_DATA_REQUEST:
            response = Apply(*request);
            break;
        case INVOKE_PROCEDURE_REQUEST:
            response = Invoke(call);
            break;
        }
    }
    catch (const BadValueException& bad)
    {
        // Bytes that are no boxed tuple are the caller's fault, not the hub's.
        THROW_EXCEPTION(InvalidArgumentException(std::string("Malformed record: ") + bad.what()));
    }
    Respond(ReplyContext::Of(*request), std::move(response));
}

std::unique_ptr<ResponseMessage> HubKeyStoreService::Fetch(const MetaStoreRequestMsg& call)
{
    if (!call.has_fetch_keys())
    {
        THROW_EXCEPTION(InvalidArgumentException("A fetch without its body"));
    }
    const FetchKeysMsg& asked = call.fetch_keys();
    // Limits that the request leaves out keep the defaults of FetchQuery.
    FetchQuery query(RangeOf(asked.range()));
    if (asked.has_max_keys())
    {
        query.maxKeys = asked.max_keys();
    }
    if (asked.has_max_size())
    {
        query.maxSize = asked.max_size();
    }
    if (asked.has_cursor())
    {
        // The cursor of an earlier answer comes back here as the key to resume from, which lets a
        // client read a large range in pieces.
        query.resumeKey.Assign(ConstTuple(asked.cursor()));
    }
    query.version = RequestTime(call).value_or(Version());
    FetchResult result = m_link->AwaitFetchData(query);
    std::unique_ptr<ResponseMessage> response = NewResponse(FETCH_DATA_RESPONSE);
    MetaStoreResponseMsg& answer = *response->GetContent().MutableExtension(meta_store_response);
    SetStoreTime(answer, result.time);
    FetchKeysResponse& keys = *answer.mutable_fetch_keys();
    WriteData(result.data, *keys.mutable_data());
    // A cursor is sent only when there is more to fetch from it, so its absence ends the client's
    // paging.
    if (!result.data.GetCursor().IsEmpty())
    {
        keys.set_cursor(BytesOf(result.data.GetCursor()));
    }
    return response;
}

// Copies only the fields that are present, so that CheckApplyEpoch can tell a missing field from a
// zero. A null result lets the apply go on; anything else is the refusal to send.
std::unique_ptr<ResponseMessage> HubKeyStoreService::CheckEpoch(const RequestMessage& request)
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    const ApplyDataMsg& apply = envelope.GetExtension(meta_store_request).apply_data();
    HubApplyEpochFields fields;
    if (apply.has_node_id())
    {
        fields.node = apply.node_id();
    }
    if (apply.has_epoch())
    {
        fields.epoch = apply.epoch();
    }
    if (apply.has_connection())
    {
        fields.connection = apply.connection();
    }
    return CheckApplyEpoch(fields, envelope.session_token(), *Context().sessions, *m_parts.epochs,
                           m_parts.openSession);
}

// Tells whether the hub already holds everything in a push. It takes the highest transaction among
// the pushed records and compares it with the sync time the hub keeps for that node. With records
// of (7, 3) and (7, 5) and a known time of (7, 5) the push counts as applied; with a known time of
// (7, 4) it does not.
bool HubKeyStoreService::IsApplied(std::uint32_t node, const MetaStoreRequestMsg& call)
{
    const KeyRangeDataMsg& data = call.apply_data().data();
    // An empty push proves nothing, so it is left to the store.
    if (data.key_values_size() == 0)
    {
        return false;
    }
    Version highest;
    for (const ServiceBaseProto::KeyValueMsg& pair : data.key_values())
    {
        const ConstBoxedKey key{ConstTuple(pair.key())};
        // Only sync-time index entries name their transaction in a comparable way; one record of
        // another key space sends the whole push down the normal path.
        if (key.GetSpace() != KeySpaces::SyncTimeIndex)
        {
            return false;
        }
        const std::optional<Version> writer =
            SyncTimeIndex::GetIndexedValue(ConstBoxedValue(ConstTuple(pair.value()))).GetMTime();
        // All writers must be the pushing node, since the time looked up below belongs to that
        // node alone and versions of different nodes could not be measured against it.
        if (!writer || writer->GetNodeId() != node)
        {
            return false;
        }
        highest = std::max(highest, *writer);
    }
    const StageProcResult known =
        m_link->AwaitInvokeStageProc(ProcParams("GetSyncTime", MakeTuple(node), Tuple()));
    return highest <= known.result.Get(0).AsVersion();
}

// The order matters: the time and the records are parsed first, then the epoch is checked, then a
// repeated push is recognised, and only then does the store change. A malformed push thus fails
// before the epoch check, and a refused epoch never reaches the store.
std::unique_ptr<ResponseMessage> HubKeyStoreService::Apply(const RequestMessage& request)
{
    const MetaStoreRequestMsg& call = request.GetContent().GetExtension(meta_store_request);
    if (!call.has_apply_data())
    {
        THROW_EXCEPTION(InvalidArgumentException("An apply without its body"));
    }
    const ApplyDataMsg& apply = call.apply_data();
    const StageStoreTime time = ApplyTime(apply);
    StageKeyRangeData data(RangeOf(apply.data().range()), RecordsOf(apply.data()), Tuple());
    // Set only when sent, mirroring WriteData, which leaves out a result range equal to the
    // requested one.
    if (apply.data().has_result_range())
    {
        data.SetResultRange(RangeOf(apply.data().result_range()));
    }
    if (std::unique_ptr<ResponseMessage> refusal = CheckEpoch(request))
    {
        return refusal;
    }
    std::unique_ptr<ResponseMessage> response = NewResponse(APPLY_DATA_RESPONSE);
    MetaStoreResponseMsg& answer = *response->GetContent().MutableExtension(meta_store_response);
    // A client that repeats a push, say because the first answer was lost, gets a success with the
    // hub's present time and no conflict flag. Applying the records again could make the node's
    // own earlier write look like a conflict. The check needs the node id, so a push without one
    // goes straight to the store.
    if (apply.has_node_id() && IsApplied(apply.node_id(), call))
    {
        const StageProcResult now =
            m_link->AwaitInvokeStageProc(ProcParams("GetHubTime", Tuple(), Tuple()));
        SetStoreTime(answer, now.storeTime);
        answer.mutable_apply()->set_flag(false);
        return response;
    }
    ApplyDataResult result;
    try
    {
        result = m_link->AwaitApplyData(&data, time);
    }
    catch (const ConflictExtendedException& conflict)
    {
        // Replaces the success response prepared above, which is dropped. The conflicting pairs
        // travel in an extension of the error, so the client can resolve them without another
        // fetch.
        std::unique_ptr<ResponseMessage> refused =
            HubErrorResponse(ServiceBaseProto::InvalidStateWithError, conflict.what());
        ConflictErrorResponseMsg& error =
            *refused->GetContent().mutable_error()->MutableExtension(conflict_error);
        // One conflicted transaction per transaction of the hub's, in the hub's order: its pairs
        // share their sync time. A client resolves the first against the one transaction of its
        // own that it meets; the pairs of two of the hub's in one would meet two of the client's,
        // which it cannot resolve.
        std::map<Version, std::vector<const BoxedKeyValue*>> byTransaction;
        for (const BoxedKeyValue& pair : conflict.GetKeyValues())
        {
            // Pairs without a sync time share the default version as their group. For sync times
            // (0, 4), (0, 6) and (0, 4) the map yields two transactions, the first with two pairs
            // and the second with one.
            byTransaction[pair.value.GetSTime().value_or(Version())].push_back(&pair);
        }
        for (const auto& [syncTime, pairs] : byTransaction)
        {
            ConflictedTransactionMsg& transaction = *error.add_transactions();
            for (const BoxedKeyValue* pair : pairs)
            {
                ServiceBaseProto::KeyValueMsg& entry = *transaction.add_key_values();
                entry.set_key(BytesOf(pair->key.GetBoxedKey()));
                entry.set_value(BytesOf(pair->value.GetBoxedValue()));
            }
        }
        return refused;
    }
    SetStoreTime(answer, result.time);
    // A true flag reports conflicts that the store settled without throwing, as opposed to the
    // error response above.
    answer.mutable_apply()->set_flag(result.conflicts);
    return response;
}

std::unique_ptr<ResponseMessage> HubKeyStoreService::Invoke(const MetaStoreRequestMsg& call)
{
    if (!call.has_invoke_proc())
    {
        THROW_EXCEPTION(InvalidArgumentException("A procedure call without its body"));
    }
    const InvokeProcMsg& asked = call.invoke_proc();
    std::unique_ptr<ResponseMessage> response = NewResponse(INVOKE_PROCEDURE_RESPONSE);
    MetaStoreResponseMsg& answer = *response->GetContent().MutableExtension(meta_store_response);
    InvokeProcResponse& proc = *answer.mutable_invoke_proc();
    if (asked.name() == VersionProcedure)
    {
        const StageProcResult now =
            m_link->AwaitInvokeStageProc(ProcParams("GetHubTime", Tuple(), Tuple()));
        SetStoreTime(answer, now.storeTime);
        proc.set_result(m_parts.version->ResultBytes());
        return response;
    }
    // Missing limits become Unlimited, so a procedure is cut short only when the caller asked for
    // it.
    const ProcParams params(asked.name(), ConstTuple(asked.params()), ConstTuple(asked.cursor()),
                            asked.has_max_size() ? asked.max_size() : ProcParams::Unlimited,
                            asked.has_max_keys() ? asked.max_keys() : ProcParams::Unlimited,
                            RequestTime(call));
    StageProcResult result;
    try
    {
        result = m_link->AwaitInvokeStageProc(params);
    }
    catch (const NotImplementedException&)
    {
        THROW_EXCEPTION(InvalidArgumentException("Unknown stored procedure " + asked.name()));
    }
    SetStoreTime(answer, result.storeTime);
    proc.set_result(BytesOf(result.result));
    // The procedure's status doubles as the cursor: sent back in a later call, it becomes the
    // third argument of ProcParams above.
    if (!result.status.IsEmpty())
    {
        proc.set_cursor(BytesOf(result.status));
    }
    for (StageKeyRangeData& data : result.data)
    {
        WriteData(data, *proc.add_data());
    }
    return response;
}

std::unique_ptr<ResponseMessage> HubKeyStoreService::InvokeFileLocks(const RequestMessage& request)
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    const InvokeProcMsg& asked = envelope.GetExtension(meta_store_request).invoke_proc();
    const HubFileLockCall call = ParseFileLockCall(asked.name(), ConstTuple(asked.params()));
    // When the call names a node and the session is known, the session is bound to that node
    // before any lock changes. If the session is already bound to node 5 and the call names 7,
    // BindNode answers "5" and the call is refused.
    if (call.node && Context().sessions->Find(envelope.session_token()))
    {
        const std::string node = std::to_string(*call.node);
        const std::string bound = Context().sessions->BindNode(envelope.session_token(), node);
        if (bound != node)
        {
            THROW_EXCEPTION(
                UnauthorizedException("The session belongs to node " + bound + ", not " + node));
        }
    }
    // The locks run first and the hub time is read afterwards, so the time in the answer is not
    // older than the lock result.
    StageProcResult result = m_parts.fileLocks->Run(call);
    const StageProcResult now =
        m_link->AwaitInvokeStageProc(ProcParams("GetHubTime", Tuple(), Tuple()));
    std::unique_ptr<ResponseMessage> response = NewResponse(INVOKE_PROCEDURE_RESPONSE);
    MetaStoreResponseMsg& answer = *response->GetContent().MutableExtension(meta_store_response);
    SetStoreTime(answer, now.storeTime);
    InvokeProcResponse& proc = *answer.mutable_invoke_proc();
    proc.set_result(BytesOf(result.result));
    for (StageKeyRangeData& data : result.data)
    {
        WriteData(data, *proc.add_data());
    }
    return response;
}

} // namespace HubTest
