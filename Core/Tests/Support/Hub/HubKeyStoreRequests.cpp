/*
 * Builds protobuf requests for the metadata-store service without a client store behind them, and
 * decodes one kind of answer. Tuples and boxed keys travel as their raw bytes. A push has to be
 * consistent in itself: the same transaction version is the index key, the value's modification
 * time and both ends of the range.
 */
#include "Support/Hub/HubKeyStoreRequests.h"

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

namespace HubTest {

namespace {

std::string Bytes(const ConstTuple& tuple)
{
    // The size is passed along, so zero bytes inside the tuple are kept.
    return std::string(tuple.GetData(), tuple.GetSize());
}

void SetRange(const BoxedRange& range, KeyRangeMsg& message)
{
    message.set_begin(Bytes(range.begin.GetBoxedKey()));
    message.set_end(Bytes(range.end.GetBoxedKey()));
}

} // namespace

MetaStoreRequestMsg PushRequest(std::uint32_t node, std::uint64_t counter, const std::string& key,
                                const std::string& value, std::optional<ApplyEpoch> epoch,
                                const Version& base)
{
    const Version transaction(node, counter);
    BoxedValue boxed = BoxedValue::FromValue(MakeTuple(value));
    // The sync time names the hub state the change is based on, and the modification time names
    // the writing transaction. HubKeyStoreService::IsApplied reads the latter back to tell whose
    // write it is.
    boxed.SetSTime(base);
    boxed.SetMTime(transaction);
    boxed.SetState(ConstBoxedValue::LiveState);
    const BoxedKeyValue entry =
        SyncTimeIndex::MakeEntry(transaction, BoxedKey(KeySpaces::App, MakeTuple(key)), boxed);
    MetaStoreRequestMsg request;
    request.set_type(APPLY_DATA_REQUEST);
    ApplyDataMsg& apply = *request.mutable_apply_data();
    // The range holds exactly this transaction: for node 7 and counter 3 it runs from (7, 3) to
    // (7, 3) and covers the single pair added below.
    SetRange(SyncTimeIndex::MakeRange(transaction, transaction),
             *apply.mutable_data()->mutable_range());
    ServiceBaseProto::KeyValueMsg& pair = *apply.mutable_data()->add_key_values();
    pair.set_key(Bytes(entry.key.GetBoxedKey()));
    pair.set_value(Bytes(entry.value.GetBoxedValue()));
    for (VersionMsg* time : {apply.mutable_start_version(), apply.mutable_current_version()})
    {
        time->set_node_id(0);
        time->set_counter(1);
    }
    // Without an epoch the three fields stay unset rather than zero, and the service then skips
    // its check for a push that was already applied.
    if (epoch)
    {
        apply.set_node_id(epoch->node);
        apply.set_epoch(epoch->epoch);
        apply.set_connection(epoch->connection);
    }
    return request;
}

MetaStoreRequestMsg FetchRequest(KeySpace space, std::optional<std::uint64_t> maxKeys)
{
    MetaStoreRequestMsg request;
    request.set_type(FETCH_DATA_REQUEST);
    SetRange(BoxedRange::ForKeySpace(space), *request.mutable_fetch_keys()->mutable_range());
    // An unset limit leaves the choice to the service's query defaults, which differs from sending
    // a limit of 0.
    if (maxKeys)
    {
        request.mutable_fetch_keys()->set_max_keys(*maxKeys);
    }
    request.mutable_time_version()->set_node_id(0);
    request.mutable_time_version()->set_counter(0);
    return request;
}

MetaStoreRequestMsg ProcedureRequest(const std::string& name, const Tuple& arguments)
{
    // No time is set, so the service passes the procedure on without a request time.
    MetaStoreRequestMsg request;
    request.set_type(INVOKE_PROCEDURE_REQUEST);
    request.mutable_invoke_proc()->set_name(name);
    request.mutable_invoke_proc()->set_params(Bytes(arguments));
    return request;
}

Version ResultVersion(const ServiceBaseProto::ResponseMsg& response)
{
    // Expects the answer to a procedure call whose result is a tuple with a version in front; the
    // response must not be an error envelope.
    return ConstTuple(response.GetExtension(meta_store_response).invoke_proc().result())
        .Get(0)
        .AsVersion();
}

} // namespace HubTest
