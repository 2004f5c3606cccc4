#include "Support/Hub/HubServices.h"

#include "Actors/ActorSystem.h"
#include "Actors/LocalActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "HubEcho.pb.h"
#include "Session/SessionRequest.pb.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Service/ScriptedService.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace HubTest {

namespace {

// Tells the service that the delayed answer `id` is due.
class ReleaseAnswer : public Message
{
public:
    explicit ReleaseAnswer(std::uint64_t id)
        : id(id)
    {}
    std::uint64_t id;
};

// The connection an answer goes back on: the scheme and authority of the caller's address
// ("actor.tcp://<host>"), or "local" for a caller in the hub's own process.
std::string ConnectionOf(const ActorRef& caller)
{
    const std::string name = caller->GetName();
    const std::size_t scheme = name.find("://");
    if (scheme == std::string::npos)
    {
        return "local";
    }
    return name.substr(0, name.find('/', scheme + 3));
}

bool IsFailure(const ResponseMessage& response)
{
    const ServiceBaseProto::ResponseMsg& envelope = response.GetContent();
    return !envelope.has_error() || !envelope.error().has_type() ||
           envelope.error().type() != ServiceBaseProto::Success;
}

// The answer without the service's extension: the envelope's own fields only.
void CutExtensions(ResponseMessage& response)
{
    const ServiceBaseProto::ResponseMsg& whole = response.GetContent();
    ServiceBaseProto::ResponseMsg cut;
    cut.set_request_id(whole.request_id());
    if (whole.has_error())
    {
        *cut.mutable_error() = whole.error();
    }
    cut.set_server_major(whole.server_major());
    cut.set_server_minor(whole.server_minor());
    if (whole.has_server_build())
    {
        cut.set_server_build(whole.server_build());
    }
    response.GetContent() = std::move(cut);
}

} // namespace

// The answers a service has made and not yet sent, per connection in the order made. Used on the
// service's actor; locked all the same, since a gate may outlive the service.
class HubOutbox
{
public:
    // `onSent` runs once the answer has been told to the caller.
    void Put(const std::string& connection, ActorRef caller, std::unique_ptr<Message> answer,
             std::int64_t delayMs, const ActorRef& service, ActorSystem* system,
             std::function<void()> onSent)
    {
        std::uint64_t id = 0;
        {
            const std::lock_guard lock(m_mutex);
            id = ++m_lastId;
            m_queues[connection].push_back(
                {id, delayMs <= 0, std::move(caller), std::move(answer), std::move(onSent)});
            m_connections[id] = connection;
        }
        if (delayMs > 0 && system != nullptr && service)
        {
            system->SendDelayed(delayMs, service, std::make_unique<ReleaseAnswer>(id));
            return;
        }
        Flush(connection);
    }

    void Release(std::uint64_t id)
    {
        std::string connection;
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_connections.find(id);
            if (found == m_connections.end())
            {
                return;
            }
            connection = found->second;
            for (Pending& pending : m_queues[connection])
            {
                pending.ready = pending.ready || pending.id == id;
            }
        }
        Flush(connection);
    }

private:
    struct Pending
    {
        std::uint64_t id;
        bool ready;
        ActorRef caller;
        std::unique_ptr<Message> answer;
        std::function<void()> onSent;
    };

    void Flush(const std::string& connection)
    {
        std::vector<Pending> due;
        {
            const std::lock_guard lock(m_mutex);
            std::deque<Pending>& queue = m_queues[connection];
            while (!queue.empty() && queue.front().ready)
            {
                m_connections.erase(queue.front().id);
                due.push_back(std::move(queue.front()));
                queue.pop_front();
            }
        }
        // Told outside the lock: a caller in this process may run at once.
        for (Pending& pending : due)
        {
            pending.caller->Tell(std::move(pending.answer), nullptr);
            if (pending.onSent)
            {
                pending.onSent();
            }
        }
    }

    std::mutex m_mutex;
    std::uint64_t m_lastId = 0;
    std::map<std::string, std::deque<Pending>> m_queues;
    std::map<std::uint64_t, std::string> m_connections;
};

namespace {

// Stands in for a request's sender: counts the answer, applies the call's fault and hands the
// answer to the outbox, which tells the real sender in order.
class AnswerGate : public ActorRefBase
{
public:
    struct Call
    {
        std::string service;
        std::string operation;
        std::int64_t delayMs = 0;
        bool cut = false;
    };

    AnswerGate(ActorRef caller, Call call, std::shared_ptr<HubCounters> counters,
               std::weak_ptr<HubOutbox> outbox, ActorRefWeak service, ActorSystem* system)
        : m_caller(std::move(caller))
        , m_connection(ConnectionOf(m_caller))
        , m_call(std::move(call))
        , m_counters(std::move(counters))
        , m_outbox(std::move(outbox))
        , m_service(std::move(service))
        , m_system(system)
    {}

    void Tell(std::unique_ptr<Message> message, ActorHostBase*) override
    {
        if (auto* response = dynamic_cast<ResponseMessage*>(message.get()))
        {
            if (m_call.cut)
            {
                CutExtensions(*response);
            }
            m_counters->CountAnswer(m_call.service, m_call.operation, IsFailure(*response),
                                    response->GetContent().ByteSizeLong());
        }
        // A call is in flight until its answer leaves, after any delay a rule gave it.
        std::function<void()> onSent = [counters = m_counters, call = m_call,
                                        connection = m_connection] {
            counters->EndCall(call.service, call.operation, connection);
        };
        if (const auto outbox = m_outbox.lock())
        {
            outbox->Put(m_connection, m_caller, std::move(message), m_call.delayMs,
                        m_service.lock(), m_system, std::move(onSent));
        }
    }

    std::string GetName() const override { return m_caller->GetName(); }
    ActorState GetState() const override { return m_caller->GetState(); }

private:
    ActorRef m_caller;
    std::string m_connection;
    Call m_call;
    std::shared_ptr<HubCounters> m_counters;
    std::weak_ptr<HubOutbox> m_outbox;
    ActorRefWeak m_service;
    ActorSystem* m_system;
};

} // namespace

StandInService::StandInService(std::string name, HubServiceContext context)
    : ServiceBase(ServiceBaseParams{context.version, context.sessionManager}, 1000)
    , m_name(std::move(name))
    , m_context(std::move(context))
    , m_outbox(std::make_shared<HubOutbox>())
{}

StandInService::~StandInService() = default;

std::string StandInService::ProcedureOf(const RequestMessage&) const
{
    return {};
}

void StandInService::OnReceive(std::unique_ptr<Message> message)
{
    if (auto* release = dynamic_cast<ReleaseAnswer*>(message.get()))
    {
        m_outbox->Release(release->id);
        return;
    }
    auto* request = dynamic_cast<RequestMessage*>(message.get());
    if (request == nullptr)
    {
        ServiceBase::OnReceive(std::move(message));
        return;
    }
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    AnswerGate::Call call{m_name, OperationOf(*request)};
    m_context.counters->CountCall(m_name, call.operation, envelope.ByteSizeLong());
    std::string node;
    if (const auto session = m_context.sessions->Find(envelope.session_token()))
    {
        node = session->node;
    }
    const std::optional<FaultRule> rule =
        m_context.faults->Take({m_name, call.operation, node, ProcedureOf(*request)});
    if (rule && rule->kind == FaultKind::Drop)
    {
        m_context.counters->CountDropped(m_name, call.operation);
        return;
    }
    if (rule && rule->kind == FaultKind::Delay)
    {
        call.delayMs = rule->ms;
    }
    if (rule && rule->kind == FaultKind::Late)
    {
        call.delayMs = static_cast<std::int64_t>(GetRequestTimeLimit(*request)) + rule->ms;
    }
    call.cut = rule && rule->kind == FaultKind::Cut;
    if (const ActorRef caller = request->GetSender())
    {
        m_context.counters->BeginCall(m_name, call.operation, ConnectionOf(caller));
        ActorHost* host = GetHost();
        request->SetSender(std::make_shared<AnswerGate>(
            caller, std::move(call), m_context.counters, m_outbox, GetSelf(),
            host == nullptr ? nullptr : host->GetActorSystem()));
    }
    if (rule && rule->kind == FaultKind::Fail)
    {
        const ServiceTest::Answer failure = ServiceTest::Answer::Error(rule->errorType, rule->text);
        Respond(ReplyContext::Of(*request),
                ServiceTest::MakeResponse(*request, failure, GetSelf().lock()));
        return;
    }
    ServiceBase::OnReceive(std::move(message));
}

HubEchoService::HubEchoService(HubServiceContext context)
    : StandInService(EchoServiceName, std::move(context))
{}

std::string HubEchoService::OperationOf(const RequestMessage&) const
{
    return "Echo";
}

void HubEchoService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    auto response = std::make_unique<ResponseMessage>();
    HubEchoResponseMsg& answer = *response->GetContent().MutableExtension(hub_echo_response);
    answer.set_payload(request->GetContent().GetExtension(hub_echo_request).payload());
    answer.set_principal(request->GetAcceptance().session.userName);
    Respond(ReplyContext::Of(*request), std::move(response));
}

HubSessionService::HubSessionService(HubServiceContext context)
    : StandInService(SessionServiceName, std::move(context))
{}

std::string HubSessionService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(session_request) ||
        !envelope.GetExtension(session_request).has_type())
    {
        return "unknown";
    }
    return SessionRequestMsg::Type_Name(envelope.GetExtension(session_request).type());
}

void HubSessionService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    if (!envelope.HasExtension(session_request))
    {
        THROW_EXCEPTION(InvalidArgumentException("No session request in the call"));
    }
    const SessionRequestMsg& login = envelope.GetExtension(session_request);
    const std::string& token = login.type() == SessionRequestMsg::LOGIN
                                   ? login.login().access_token()
                                   : login.legacy_login().id_token();
    const HubTokenClaims claims = VerifyHubToken(Context().tokenKey, token, Context().filespaceId);
    auto response = std::make_unique<ResponseMessage>();
    SessionResponseMsg& answer = *response->GetContent().MutableExtension(session_response);
    answer.set_type(login.type());
    answer.set_session_token(Context().sessions->Open(claims.subject, claims.filespaceId));
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
