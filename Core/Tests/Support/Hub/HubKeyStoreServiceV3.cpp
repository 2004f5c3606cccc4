#include "Support/Hub/HubKeyStoreServiceV3.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreProxyInternal.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateBatch.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "MetaStore/Common/ConflictException.h"
#include "Support/Hub/HubApplyEpoch.h"

#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace HubTest {

namespace {

constexpr const char* V3VersionProcedure = "GetVersion";

using V3::KeyStoreRequestMsg;

// The vector of a request field; a field that holds none is the caller's fault.
VersionVector RequestVector(const std::string& bytes, const char* field)
{
    try
    {
        return V3::KeyStoreProxyInternal::ReadVector(bytes);
    }
    catch (const std::exception& error)
    {
        THROW_EXCEPTION(InvalidArgumentException(std::string("The request's ") + field +
                                                 " holds no version vector: " + error.what()));
    }
}

Tuple RequestTuple(const std::string& bytes, const char* what)
{
    Tuple tuple;
    try
    {
        const ConstTuple view(bytes.data(), bytes.size());
        // Walking the elements checks every length the bytes claim.
        view.Count();
        tuple.Assign(view);
    }
    catch (const std::exception& error)
    {
        THROW_EXCEPTION(InvalidArgumentException(std::string("The request's ") + what +
                                                 " is no tuple: " + error.what()));
    }
    return tuple;
}

// The pushed records, each checked against the layout before anything is applied.
std::vector<V3::RawRecord> PushedRecords(const V3::ApplyUpdatesMsg& apply)
{
    std::vector<V3::RawRecord> records;
    records.reserve(static_cast<std::size_t>(apply.pairs_size()));
    for (const V3::KeyValuePairMsg& pair : apply.pairs())
    {
        V3::RawRecord record{RequestTuple(pair.key(), "record key"),
                             RequestTuple(pair.value(), "record value")};
        // InvalidArgumentException, the caller's fault, for what no peer may send.
        V3::KeyStoreUpdateBatch::CheckIncomingRecord(record.key);
        records.push_back(std::move(record));
    }
    return records;
}

std::unique_ptr<ResponseMessage> NewAnswer(V3::KeyStoreResponseMsg** answer)
{
    auto response = std::make_unique<ResponseMessage>();
    *answer = response->GetContent().MutableExtension(V3::key_store_response);
    return response;
}

void CopyAll(TupleIterator* entries, V3::KeyStoreResponseMsg& answer)
{
    V3::KeyStoreProxyInternal::CopyPairs(entries, *answer.mutable_pairs());
}

bool HasPayload(const KeyStoreRequestMsg& call)
{
    switch (call.request_type())
    {
    case KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST:
        return true;
    case KeyStoreRequestMsg::FETCH_UPDATES_REQUEST:
        return call.has_fetch_updates();
    case KeyStoreRequestMsg::APPLY_UPDATES_REQUEST:
        return call.has_apply_updates();
    case KeyStoreRequestMsg::FETCH_RANGES_REQUEST:
        return call.has_fetch_ranges();
    case KeyStoreRequestMsg::APPLY_RANGES_REQUEST:
        return call.has_apply_ranges();
    case KeyStoreRequestMsg::STORED_PROC_REQUEST:
        return call.has_invoke_proc();
    }
    return false;
}

} // namespace

HubKeyStoreServiceV3::HubKeyStoreServiceV3(HubServiceContext context, HubKeyStoreV3Parts parts)
    : StandInService(KeyStoreServiceName, std::move(context))
    , m_parts(std::move(parts))
{
    V3::RegisterKeyStoreServiceMessages();
}

std::string HubKeyStoreServiceV3::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(V3::key_store_request) ||
        !envelope.GetExtension(V3::key_store_request).has_request_type())
    {
        return "unknown";
    }
    return KeyStoreRequestMsg::RequestType_Name(
        envelope.GetExtension(V3::key_store_request).request_type());
}

std::string HubKeyStoreServiceV3::ProcedureOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(V3::key_store_request))
    {
        return {};
    }
    const KeyStoreRequestMsg& call = envelope.GetExtension(V3::key_store_request);
    return call.request_type() == KeyStoreRequestMsg::STORED_PROC_REQUEST && call.has_invoke_proc()
               ? call.invoke_proc().proc_name()
               : std::string();
}

void HubKeyStoreServiceV3::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    Respond(ReplyContext::Of(*request), Answer(*request));
}

std::unique_ptr<ResponseMessage> HubKeyStoreServiceV3::Answer(const RequestMessage& request)
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    // A type the runtime did not know stays among the unknown fields: the field is absent.
    if (!envelope.HasExtension(V3::key_store_request) ||
        !envelope.GetExtension(V3::key_store_request).has_request_type())
    {
        THROW_EXCEPTION(InvalidArgumentException("No key-store request in the call"));
    }
    const KeyStoreRequestMsg& call = envelope.GetExtension(V3::key_store_request);
    if (!HasPayload(call))
    {
        THROW_EXCEPTION(InvalidArgumentException(
            KeyStoreRequestMsg::RequestType_Name(call.request_type()) + " without its payload"));
    }
    switch (call.request_type())
    {
    case KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST:
    {
        V3::KeyStoreResponseMsg* answer = nullptr;
        std::unique_ptr<ResponseMessage> response = NewAnswer(&answer);
        answer->set_sync_time(V3::KeyStoreProxyInternal::VectorBytes(
            CallActor(0, m_parts.store->Actor(), &V3::KeyStoreUpdater::GetSyncTime)));
        return response;
    }
    case KeyStoreRequestMsg::FETCH_UPDATES_REQUEST:
        return FetchUpdates(call);
    case KeyStoreRequestMsg::APPLY_UPDATES_REQUEST:
        return ApplyUpdates(request);
    case KeyStoreRequestMsg::FETCH_RANGES_REQUEST:
        return FetchRanges(call);
    case KeyStoreRequestMsg::APPLY_RANGES_REQUEST:
        break;
    case KeyStoreRequestMsg::STORED_PROC_REQUEST:
        return InvokeProc(call);
    }
    // The hub's records are written by pushes of transactions only: ranges come from a store that
    // starts over, which the hub never does.
    THROW_EXCEPTION(InvalidArgumentException("The hub applies no ranges"));
}

std::unique_ptr<ResponseMessage> HubKeyStoreServiceV3::FetchUpdates(const KeyStoreRequestMsg& call)
{
    const V3::FetchUpdatesMsg& fetch = call.fetch_updates();
    VersionVector start = RequestVector(fetch.start_time(), "start_time");
    VersionVector end = RequestVector(fetch.end_time(), "end_time");
    const std::uint64_t maxFetchSize = fetch.has_max_fetch_size()
                                           ? fetch.max_fetch_size()
                                           : std::numeric_limits<std::uint64_t>::max();
    V3::FetchUpdatesOptions options;
    for (const std::string& key : fetch.optional_keys().keys())
    {
        options.optionalKeys.push_back(RequestTuple(key, "optional key"));
    }
    VersionVector gcTime;
    const std::unique_ptr<TupleIterator> updates =
        CallActor(0, m_parts.store->Actor(), &V3::KeyStoreUpdater::FetchUpdates, &start, &end,
                  maxFetchSize, &gcTime, options);
    V3::KeyStoreResponseMsg* answer = nullptr;
    std::unique_ptr<ResponseMessage> response = NewAnswer(&answer);
    CopyAll(updates.get(), *answer);
    answer->set_start_time(V3::KeyStoreProxyInternal::VectorBytes(start));
    answer->set_gc_time(V3::KeyStoreProxyInternal::VectorBytes(gcTime));
    answer->set_sync_time(V3::KeyStoreProxyInternal::VectorBytes(end));
    return response;
}

std::unique_ptr<ResponseMessage> HubKeyStoreServiceV3::FetchRanges(const KeyStoreRequestMsg& call)
{
    std::vector<TupleRange> ranges;
    for (const V3::KeyRangeMsg& range : call.fetch_ranges().ranges())
    {
        ranges.emplace_back(RequestTuple(range.begin(), "range begin"),
                            RequestTuple(range.end(), "range end"));
    }
    VersionVector syncTime;
    const std::unique_ptr<TupleIterator> records =
        CallActor(0, m_parts.store->Actor(), &V3::KeyStoreUpdater::FetchRanges, ranges, &syncTime,
                  V3::FetchRangesOptions());
    V3::KeyStoreResponseMsg* answer = nullptr;
    std::unique_ptr<ResponseMessage> response = NewAnswer(&answer);
    CopyAll(records.get(), *answer);
    answer->set_sync_time(V3::KeyStoreProxyInternal::VectorBytes(syncTime));
    return response;
}

std::unique_ptr<ResponseMessage> HubKeyStoreServiceV3::ApplyUpdates(const RequestMessage& request)
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    const V3::ApplyUpdatesMsg& apply = envelope.GetExtension(V3::key_store_request).apply_updates();
    // Everything is read before the epoch is reported: a malformed push changes nothing, not
    // even the node's epoch.
    const VersionVector updateTime = RequestVector(apply.update_time(), "update_time");
    const VersionVector endTime = RequestVector(apply.end_time(), "end_time");
    V3::RawRecordListIterator records(PushedRecords(apply));
    HubApplyEpochFields fields;
    if (apply.has_node_id())
    {
        fields.node = apply.node_id();
    }
    if (apply.has_epoch())
    {
        fields.epoch = apply.epoch();
    }
    if (apply.has_epoch_connection())
    {
        fields.connection = apply.epoch_connection();
    }
    if (std::unique_ptr<ResponseMessage> refusal =
            CheckApplyEpoch(fields, envelope.session_token(), *Context().sessions, *m_parts.epochs,
                            m_parts.openSession))
    {
        return refusal;
    }
    try
    {
        CallActor(0, m_parts.store->Actor(), &V3::KeyStoreUpdater::ApplyUpdates,
                  static_cast<TupleIterator*>(&records), updateTime, endTime);
    }
    catch (const ConflictException& conflict)
    {
        // The plain message, as the client matches it, not the report of the throw site.
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&conflict);
        return HubErrorResponse(ServiceBaseProto::InvalidStateWithError,
                                wrapped != nullptr ? wrapped->GetWhat() : conflict.what());
    }
    V3::KeyStoreResponseMsg* answer = nullptr;
    return NewAnswer(&answer);
}

std::unique_ptr<ResponseMessage> HubKeyStoreServiceV3::InvokeProc(const KeyStoreRequestMsg& call)
{
    const std::string& name = call.invoke_proc().proc_name();
    if (name != V3VersionProcedure)
    {
        THROW_EXCEPTION(InvalidArgumentException("Unknown stored procedure " + name));
    }
    V3::KeyStoreResponseMsg* answer = nullptr;
    std::unique_ptr<ResponseMessage> response = NewAnswer(&answer);
    answer->set_proc_result(m_parts.version->ResultBytes());
    return response;
}

} // namespace HubTest
