#include "Support/Hub/HubPrincipalService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/Common/MetaStoreProcControl.h"

#include <chrono>
#include <functional>
#include <utility>

namespace HubTest {

namespace {

constexpr std::uint8_t Answered = 0;
constexpr std::uint8_t Refused = 1;
constexpr std::uint8_t UserType = 0;

using Auth::V6::PrincipalKeyValueHelper;

// A refusal of the call, answered as type 4 with its text; thrown inside the procedure only.
struct Refusal
{
    std::string text;
};

[[noreturn]] void RefuseCall(std::string text)
{
    throw Refusal{std::move(text)};
}

MemRange RangeOfBytes(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

std::string BytesOfTuple(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

void SetRecord(KeyValueRecordMsg& record, const ConstTuple& key, const ConstTuple& value)
{
    record.set_key(BytesOfTuple(key));
    record.set_value(BytesOfTuple(value));
}

// One call on the hub's store, inside its procedure: the checks and the change see one state.
class PrincipalCall
{
public:
    // `node`: the caller's node, which the change records name (0 for a session bound to none).
    PrincipalCall(MetaStoreProcContext& context, std::uint32_t pageSize, std::uint32_t node = 0)
        : m_context(context)
        , m_pageSize(pageSize == 0 ? 1 : pageSize)
        , m_node(node)
    {}

    // `sessionUserKey`: the session user's principal record key once a listing found it; the
    // user is then found by it, so that a rename does not lose the session its user.
    PrincipalManagerResponseMsg Run(const PrincipalManagerRequestMsg& asked,
                                    const std::string& sessionUser,
                                    const std::string& sessionUserKey)
    {
        PrincipalManagerResponseMsg answer;
        switch (asked.type())
        {
        case CREATE_PRINCIPAL:
        case UPDATE_PRINCIPAL:
            PutPrincipal(asked, asked.type() == CREATE_PRINCIPAL);
            break;
        case DELETE_PRINCIPAL:
            DeletePrincipal(asked);
            break;
        case CREATE_MEMBERSHIP:
        case DELETE_MEMBERSHIP:
            ChangeMembership(asked, asked.type() == CREATE_MEMBERSHIP);
            break;
        case LIST_PRINCIPALS:
        {
            PrincipalManagerResponseMsg::ListResponseMsg& page = *answer.mutable_list();
            page.set_cursor(Page(m_records.GetPrincipalRecordsRange(), CursorOf(asked),
                                 [&](const ConstTuple& key, const ConstTuple& value) {
                                     SetRecord(*page.add_principals()->mutable_principal_record(),
                                               key, value);
                                 }));
            break;
        }
        case LIST_MEMBERSHIPS:
        {
            PrincipalManagerResponseMsg::ListResponseMsg& page = *answer.mutable_list();
            page.set_cursor(Page(m_records.GetMembershipRecordsRange(), CursorOf(asked),
                                 [&](const ConstTuple& key, const ConstTuple& value) {
                                     SetRecord(*page.add_memberships()->mutable_membership_record(),
                                               key, value);
                                 }));
            break;
        }
        case LIST_LOGIN_ITEMS:
            ListLoginItems(CursorOf(asked), sessionUser, sessionUserKey,
                           *answer.mutable_login_items());
            break;
        default:
            RefuseCall("Unsupported principal request: " +
                       PrincipalManagerRequestType_Name(asked.type()));
        }
        return answer;
    }

    // The user principal of the name with its SCRAM record, as the result tuple of the lookup.
    Tuple FindScram(const std::string& name)
    {
        const std::optional<KeyValue> user = FindUser(name);
        if (!user)
        {
            return Tuple();
        }
        const Tuple scramKey = m_records.MakeScramKey(m_records.GetPrincipalRecordId(user->key));
        const std::optional<KeyValue> scram = Find(scramKey, m_records.GetScramRecordsRange());
        if (!scram)
        {
            return Tuple();
        }
        const Auth::V6::ScramRecordData data = m_records.DecodeScramValue(scram->value);
        return MakeAdaptiveTuple(RangeOfBytes(data.storedKey), RangeOfBytes(data.salt),
                                 data.iterations);
    }

private:
    static std::string CursorOf(const PrincipalManagerRequestMsg& asked)
    {
        return asked.has_list() ? asked.list().cursor() : std::string();
    }

    // The stored record of the key, which lies in `range`; absent when there is none.
    std::optional<KeyValue> Find(const ConstTuple& key, const TupleRange& range)
    {
        const std::unique_ptr<TupleIterator> records =
            m_context.GetIterator(KeyRangeQuery(TupleRange(key, range.end)));
        if (records->IsValid() && records->GetKey().Compare(key) == 0)
        {
            return KeyValue(records->GetKey(), records->GetValue());
        }
        return std::nullopt;
    }

    // The first user principal record of the name.
    std::optional<KeyValue> FindUser(const std::string& name)
    {
        const TupleRange range = m_records.GetPrincipalRecordsRange();
        for (const std::unique_ptr<TupleIterator> records =
                 m_context.GetIterator(KeyRangeQuery(range));
             records->IsValid(); records->MoveNext())
        {
            const ConstTuple value = records->GetValue();
            if (m_records.GetPrincipalRecordType(value) == UserType &&
                m_records.GetPrincipalRecordName(value) == name)
            {
                return KeyValue(records->GetKey(), value);
            }
        }
        return std::nullopt;
    }

    // Hands at most a page of the range's records from the cursor on to `take`; returns the key
    // of the record after the page, empty when the page ends the range.
    std::string Page(const TupleRange& range, const std::string& cursor,
                     const std::function<void(const ConstTuple&, const ConstTuple&)>& take)
    {
        Tuple begin = range.begin;
        if (!cursor.empty())
        {
            begin.Assign(ConstTuple(cursor));
            // A cursor of another listing would hand out records of another kind.
            if (begin.Compare(range.begin) < 0 || begin.Compare(range.end) >= 0)
            {
                RefuseCall("A cursor outside the listing");
            }
        }
        const std::unique_ptr<TupleIterator> records =
            m_context.GetIterator(KeyRangeQuery(TupleRange(begin, range.end)));
        for (std::uint32_t taken = 0; records->IsValid(); records->MoveNext(), ++taken)
        {
            if (taken == m_pageSize)
            {
                return BytesOfTuple(records->GetKey());
            }
            take(records->GetKey(), records->GetValue());
        }
        return std::string();
    }

    void PutPrincipal(const PrincipalManagerRequestMsg& asked, bool create)
    {
        if (!asked.has_principal())
        {
            RefuseCall("A principal change without its principal");
        }
        const KeyValueRecordMsg& principal = asked.principal().principal_record();
        const ConstTuple key(principal.key());
        if (!m_records.IsPrincipalRecordKey(key))
        {
            RefuseCall("Not a principal record key");
        }
        const bool known = Find(key, m_records.GetPrincipalRecordsRange()).has_value();
        if (create && known)
        {
            RefuseCall("The principal exists already");
        }
        if (!create && !known)
        {
            RefuseCall("Unknown principal record");
        }
        const std::shared_ptr<TupleWriteBatch> batch = m_context.CreateWriteBatch();
        batch->Put(key, ConstTuple(principal.value()));
        if (asked.principal().has_scram_record() && !asked.principal().scram_record().key().empty())
        {
            const KeyValueRecordMsg& scram = asked.principal().scram_record();
            const ConstTuple scramKey(scram.key());
            if (!m_records.IsScramRecordKey(scramKey) ||
                m_records.GetScramKeyPrincipalId(scramKey) != m_records.GetPrincipalRecordId(key))
            {
                RefuseCall("Not the principal's SCRAM record key");
            }
            batch->Put(scramKey, ConstTuple(scram.value()));
        }
        m_context.Commit(batch);
        NoteChange(m_records.GetPrincipalRecordId(key));
    }

    void DeletePrincipal(const PrincipalManagerRequestMsg& asked)
    {
        if (!asked.has_principal())
        {
            RefuseCall("A principal change without its principal");
        }
        const ConstTuple key(asked.principal().principal_record().key());
        if (!m_records.IsPrincipalRecordKey(key))
        {
            RefuseCall("Not a principal record key");
        }
        if (!Find(key, m_records.GetPrincipalRecordsRange()))
        {
            RefuseCall("Unknown principal record");
        }
        const std::shared_ptr<TupleWriteBatch> batch = m_context.CreateWriteBatch();
        batch->Delete(key);
        const Tuple scramKey = m_records.MakeScramKey(m_records.GetPrincipalRecordId(key));
        if (Find(scramKey, m_records.GetScramRecordsRange()))
        {
            batch->Delete(scramKey);
        }
        m_context.Commit(batch);
        // The removal of its change records is what tells the other clients that it is gone.
        const TupleRange changes =
            m_records.GetPrincipalChangeRecordsRange(m_records.GetPrincipalRecordId(key));
        for (const std::unique_ptr<TupleIterator> records =
                 m_context.GetIterator(KeyRangeQuery(changes));
             records->IsValid(); records->MoveNext())
        {
            m_removedChanges.AppendAdaptive(TupleElement::FromConstTuple(records->GetKey()));
        }
    }

    void ChangeMembership(const PrincipalManagerRequestMsg& asked, bool create)
    {
        if (!asked.has_membership())
        {
            RefuseCall("A membership change without its membership");
        }
        const KeyValueRecordMsg& membership = asked.membership().membership_record();
        const ConstTuple key(membership.key());
        if (!m_records.IsMembershipRecordKey(key))
        {
            RefuseCall("Not a membership record key");
        }
        const std::shared_ptr<TupleWriteBatch> batch = m_context.CreateWriteBatch();
        if (create)
        {
            batch->Put(key, ConstTuple(membership.value()));
        }
        else
        {
            if (!Find(key, m_records.GetMembershipRecordsRange()))
            {
                RefuseCall("Unknown membership record");
            }
            batch->Delete(key);
        }
        m_context.Commit(batch);
        // A membership changes what its user may reach.
        NoteChange(m_records.GetMembershipUserId(key));
    }

    // The principal change record of the principal and the caller's node.
    void NoteChange(const boost::uuids::uuid& principal)
    {
        m_writtenChanges.AppendAdaptive(
            TupleElement::FromConstTuple(m_records.MakePrincipalChangeKey(principal, m_node)));
    }

    void ListLoginItems(const std::string& cursor, const std::string& sessionUser,
                        const std::string& sessionUserKey,
                        PrincipalManagerResponseMsg::ListLoginItemsResponse& items)
    {
        const std::optional<KeyValue> user =
            sessionUserKey.empty()
                ? FindUser(sessionUser)
                : Find(ConstTuple(sessionUserKey), m_records.GetPrincipalRecordsRange());
        if (!user)
        {
            return;
        }
        if (cursor.empty())
        {
            SetRecord(*items.mutable_user()->mutable_principal_record(), user->key, user->value);
        }
        const TupleRange range =
            m_records.GetUserMembershipRecordsRange(m_records.GetPrincipalRecordId(user->key));
        items.set_cursor(Page(range, cursor, [&](const ConstTuple& key, const ConstTuple& value) {
            const Tuple groupKey = m_records.MakePrincipalKey(m_records.GetMembershipGroupId(key));
            const std::optional<KeyValue> group =
                Find(groupKey, m_records.GetPrincipalRecordsRange());
            if (group)
            {
                SetRecord(*items.add_groups()->mutable_principal_record(), group->key,
                          group->value);
                SetRecord(*items.add_memberships()->mutable_membership_record(), key, value);
            }
        }));
    }

public:
    // The change record keys the call wrote and removed, each element one key as a sub-tuple.
    const Tuple& WrittenChanges() const { return m_writtenChanges; }
    const Tuple& RemovedChanges() const { return m_removedChanges; }

private:
    MetaStoreProcContext& m_context;
    std::uint32_t m_pageSize;
    std::uint32_t m_node;
    PrincipalKeyValueHelper m_records;
    Tuple m_writtenChanges;
    Tuple m_removedChanges;
};

// Arguments (bytes request payload, text session user, uint32 page size[, uint32 caller's node[,
// bytes session user's principal record key or empty]]); result (uint8 Answered, bytes response
// payload, sub-tuple of the change record keys to write, sub-tuple of those to remove, each key
// a sub-tuple) or (uint8 Refused, text reason). Nothing is written when refused.
void RunPrincipalCall(MetaStoreProcContext* context, const ProcParams& params)
{
    std::string outcome;
    std::uint8_t status = Answered;
    Tuple written;
    Tuple removed;
    try
    {
        PrincipalManagerRequestMsg asked;
        if (!asked.ParseFromString(params.args.Get(0).TextAsString()))
        {
            RefuseCall("A malformed principal request");
        }
        // The caller's node and the session user's key may be left out (node 0, found by name).
        const std::uint64_t count = params.args.Count();
        PrincipalCall call(
            *context, static_cast<std::uint32_t>(params.args.Get(2).ScalarAsUint64()),
            count > 3 ? static_cast<std::uint32_t>(params.args.Get(3).ScalarAsUint64()) : 0);
        outcome = call.Run(asked, params.args.Get(1).TextAsString(),
                           count > 4 ? params.args.Get(4).TextAsString() : std::string())
                      .SerializeAsString();
        written = call.WrittenChanges();
        removed = call.RemovedChanges();
    }
    catch (const Refusal& refusal)
    {
        status = Refused;
        outcome = refusal.text;
    }
    catch (const std::exception& malformed)
    {
        // A record tuple too short for its kind, or an element of another type.
        status = Refused;
        outcome = std::string("A malformed principal record: ") + malformed.what();
    }
    if (status == Refused)
    {
        context->SetResult(MakeAdaptiveTuple(status, RangeOfBytes(outcome)));
        return;
    }
    context->SetResult(MakeAdaptiveTuple(status, RangeOfBytes(outcome),
                                         static_cast<const ConstTuple&>(written),
                                         static_cast<const ConstTuple&>(removed)));
}

// Argument (text user name); result: the SCRAM record's fields, or the empty tuple.
void RunScramLookup(MetaStoreProcContext* context, const ProcParams& params)
{
    PrincipalCall call(*context, 1);
    context->SetResult(call.FindScram(params.args.Get(0).TextAsString()));
}

} // namespace

void RegisterPrincipalProcedures(MetaStoreProcControl& hubStore)
{
    hubStore.RegisterProcedure(PrincipalCallProcedure, MetaStoreProcDefinition(&RunPrincipalCall));
    hubStore.RegisterProcedure(ScramLookupProcedure, MetaStoreProcDefinition(&RunScramLookup));
}

std::optional<HubStoredScram> FindStoredScram(AwaitableSyncStoreAdapter& hubLink,
                                              const std::string& name)
{
    const StageProcResult found =
        hubLink.AwaitInvokeStageProc(ProcParams(ScramLookupProcedure, MakeTuple(name), Tuple()));
    if (found.result.Count() == 0)
    {
        return std::nullopt;
    }
    return HubStoredScram{found.result.Get(0).TextAsString(), found.result.Get(1).TextAsString(),
                          static_cast<std::uint32_t>(found.result.Get(2).ScalarAsUint64())};
}

HubPrincipalService::HubPrincipalService(HubServiceContext context,
                                         std::unique_ptr<AwaitableSyncStoreAdapter> link,
                                         std::uint32_t pageSize, ChangeWriter changeWriter)
    : StandInService(PrincipalManagerServiceName, std::move(context))
    , m_link(std::move(link))
    , m_pageSize(pageSize)
    , m_changeWriter(std::move(changeWriter))
{}

void HubPrincipalService::PublishChanges(const ConstTuple& written, const ConstTuple& removed)
{
    if ((written.Count() == 0 && removed.Count() == 0) || !m_changeWriter)
    {
        return;
    }
    const ActorRef writer = m_changeWriter();
    if (!writer)
    {
        THROW_EXCEPTION(InvalidStateException("The hub's change writer is gone"));
    }
    const auto stamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    const std::shared_ptr<TupleWriteBatch> batch =
        AwaitCall(GetCurrentPriority(), writer, &TupleKeyStore::CreateWriteBatch);
    for (std::size_t index = 0; index < written.Count(); ++index)
    {
        // A value of its own each time, so that every change is a change to the other clients.
        batch->Put(ConstTuple(written.Get(index).AsMemRange()), MakeAdaptiveTuple(stamp));
    }
    for (std::size_t index = 0; index < removed.Count(); ++index)
    {
        batch->Delete(ConstTuple(removed.Get(index).AsMemRange()));
    }
    AwaitCall(GetCurrentPriority(), writer, &TupleKeyStore::Commit, batch);
    AwaitCall(GetCurrentPriority(), writer, &ClientSynchronizerControl::Synchronize);
}

HubPrincipalService::~HubPrincipalService() = default;

std::string HubPrincipalService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(principal_manager_request) ||
        !envelope.GetExtension(principal_manager_request).has_type())
    {
        return "unknown";
    }
    return PrincipalManagerRequestType_Name(
        envelope.GetExtension(principal_manager_request).type());
}

void HubPrincipalService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    if (!envelope.HasExtension(principal_manager_request))
    {
        THROW_EXCEPTION(InvalidArgumentException("No principal request in the call"));
    }
    const PrincipalManagerRequestMsg& call = envelope.GetExtension(principal_manager_request);
    const std::string asked = call.SerializeAsString();
    const std::string& token = envelope.session_token();
    std::uint32_t node = 0;
    std::string userKey;
    if (const std::optional<HubSession> session = Context().sessions->Find(token))
    {
        if (!session->node.empty())
        {
            node = static_cast<std::uint32_t>(std::stoul(session->node));
        }
        const std::lock_guard lock(m_mutex);
        if (const auto known = m_sessionUsers.find(token); known != m_sessionUsers.end())
        {
            userKey = known->second;
        }
    }
    const StageProcResult outcome = m_link->AwaitInvokeStageProc(
        ProcParams(PrincipalCallProcedure,
                   MakeAdaptiveTuple(RangeOfBytes(asked), request->GetAcceptance().session.userName,
                                     m_pageSize, node, RangeOfBytes(userKey)),
                   Tuple()));
    const std::string payload = outcome.result.Get(1).TextAsString();
    if (outcome.result.Get(0).ScalarAsUint64() != Answered)
    {
        THROW_EXCEPTION(InvalidArgumentException(payload));
    }
    // Written as a client's push is, so that the other clients pull them; after the change, as a
    // hub tells of a change it made.
    PublishChanges(ConstTuple(outcome.result.Get(2).AsMemRange()),
                   ConstTuple(outcome.result.Get(3).AsMemRange()));
    auto response = std::make_unique<ResponseMessage>();
    if (!response->GetContent()
             .MutableExtension(principal_manager_response)
             ->ParseFromString(payload))
    {
        THROW_EXCEPTION(InvalidStateException("The hub's store answered a malformed page"));
    }
    const PrincipalManagerResponseMsg& answer =
        response->GetContent().GetExtension(principal_manager_response);
    if (call.type() == LIST_LOGIN_ITEMS && userKey.empty() && !token.empty() &&
        answer.has_login_items() && answer.login_items().has_user())
    {
        const std::lock_guard lock(m_mutex);
        m_sessionUsers[token] = answer.login_items().user().principal_record().key();
    }
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
