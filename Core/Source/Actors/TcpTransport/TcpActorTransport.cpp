/*
 * Carries actor messages between local actors and the hosts of a TCP transport. On the way out,
 * Send turns a message into a frame, attaches a ticket to a request that names its caller, and
 * queues the frame at the host. On the way in, OnMessageReceivedHandler finds the local target,
 * deserializes the body, reports an answer to the host, sets the sender and tells the target. Both
 * directions build the same key from caller path and request id, which is how an answer is matched
 * to its call. If the connection closes first, the ticket answers the caller instead.
 */
#include "Actors/TcpTransport/TcpActorTransport.h"

#include "Actors/ActorAddress.h"
#include "Actors/ActorSystem.h"
#include "Actors/AwaitedAnswer.h"
#include "Actors/LocalActorRef.h"
#include "Actors/MessageSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorRef.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/TcpTransport/TcpHostManager.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/EventTracerManager.h"
#include "Crypto/TLSConfiguration.h"
#include "DevSupport/DebugPointManager.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <Poco/URI.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <utility>

namespace TcpActorTransportLocal {

constexpr const char* ConnectionLostText =
    "The connection to the Zeltorane Filespaces service closed before the answer came.";

// The key under which a host keeps a call until its answer: the caller's actor path (without the
// leading "/" that the answer's target path carries) and the request id.
std::string AnswerKey(const std::string& callerPath, std::uint64_t requestId)
{
    // Send passes the caller's name and the receiving side passes the answer's target path, so
    // both spellings must give one key: "client" and "/client" with request 7 both become
    // "client", a newline and "7". The newline keeps path and number apart; without it "a1" with 2
    // and "a" with 12 would collide.
    const std::size_t start = callerPath.starts_with('/') ? 1 : 0;
    std::string key(callerPath, start);
    key += '\n';
    key += std::to_string(requestId);
    return key;
}

// Answers a call, in place of the service, with the transport failure when the connection that
// carried it closes: the caller fails it at once rather than at the end of its time limit.
class ServiceCallTicket : public TcpCallTicket
{
public:
    // The ticket travels with the frame into the host, so it refers to host and transport weakly
    // and does not prolong the life of either. The caller is held strongly, so it can still be
    // told when the connection is lost.
    ServiceCallTicket(std::string answerKey, ActorRef caller, std::uint64_t requestId,
                      std::string servicePath, std::weak_ptr<TcpHost> host,
                      std::weak_ptr<TcpActorTransport> transport)
        : TcpCallTicket(std::move(answerKey))
        , caller(std::move(caller))
        , requestId(requestId)
        , servicePath(std::move(servicePath))
        , host(std::move(host))
        , transport(std::move(transport))
    {}

    void OnConnectionLost() override
    {
        const std::shared_ptr<TcpHost> through = host.lock();
        const std::shared_ptr<TcpActorTransport> owner = transport.lock();
        // Without the host or the transport no sender reference can be built, so the call is left
        // without an answer from here.
        if (!through || !owner)
        {
            return;
        }
        auto answer = std::make_unique<ResponseMessage>();
        // The answer carries the id of the request it stands in for, as a real one would.
        answer->GetContent().set_request_id(requestId);
        answer->SetTransportFailure(ConnectionLostText);
        // The caller takes answers only from the service its call went to.
        answer->SetSender(TcpActorRef::MakeBound(owner->GetScheme(), through, servicePath, owner));
        caller->Tell(std::move(answer), nullptr);
    }

private:
    const ActorRef caller;
    const std::uint64_t requestId;
    const std::string servicePath;
    const std::weak_ptr<TcpHost> host;
    const std::weak_ptr<TcpActorTransport> transport;
};

} // namespace TcpActorTransportLocal

using namespace TcpActorTransportLocal;

TcpActorTransport::TcpActorTransport(
    ActorSystem* actorSystem, std::shared_ptr<MessageSerializer> serializer,
    std::unique_ptr<SecureContextFactory> tlsContextFactory,
    std::unique_ptr<TcpMessageFactory> messageFactory, std::string proxySetting,
    std::uint16_t defaultPort, std::string scheme,
    std::shared_ptr<const TcpTransportConfig> transportConfig,
    TcpHostConfig::ProxyResolverFactory proxyResolverFactory,
    TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
    TcpHostConfig::ConnectionFactory connectionFactory, std::string namePrefix,
    std::optional<boost::asio::ip::tcp::endpoint> listenEndpoint)
    : TcpTransport(actorSystem, std::move(messageFactory), std::move(tlsContextFactory),
                   std::move(proxySetting), defaultPort, std::move(scheme),
                   std::move(transportConfig), std::move(proxyResolverFactory),
                   std::move(acceptedConnectionFactory), std::move(connectionFactory),
                   std::move(namePrefix), listenEndpoint)
    , serializer(std::move(serializer))
    , tracer(EventTracerManager::GetTracer("transport"))
{
    // The tracer is looked up by name and held as a plain pointer that this class never deletes;
    // the limit applies to that tracer object, not to a copy of it.
    tracer->SetMaxEvents(500000);
}

TcpActorTransport::TcpActorTransport(
    ActorSystem* actorSystem, std::shared_ptr<MessageSerializer> serializer,
    std::unique_ptr<SecureContextFactory> tlsContextFactory,
    std::unique_ptr<TcpMessageFactory> messageFactory, std::string proxySetting,
    std::uint16_t defaultPort, std::string scheme,
    std::shared_ptr<const TcpTransportConfig> transportConfig,
    TcpHostConfig::ProxyResolverFactory proxyResolverFactory,
    TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
    TcpHostConfig::ConnectionFactory connectionFactory, std::string namePrefix)
    : TcpActorTransport(actorSystem, std::move(serializer), std::move(tlsContextFactory),
                        std::move(messageFactory), std::move(proxySetting), defaultPort,
                        std::move(scheme), std::move(transportConfig),
                        std::move(proxyResolverFactory), std::move(acceptedConnectionFactory),
                        std::move(connectionFactory), std::move(namePrefix), std::nullopt)
{}

// The I/O thread delivers into this object: it must be gone before the members are.
TcpActorTransport::~TcpActorTransport()
{
    // Stopping here rather than leaving it to the base destructor matters: by then serializer,
    // tracer and refusals would be destroyed, and a virtual call would no longer reach this
    // class's OnMessageReceivedHandler.
    Stop();
}

std::shared_ptr<TcpActorTransport> TcpActorTransport::SharedActorTransport()
{
    // Works only while a shared_ptr owns the transport, so it must not be called from a
    // constructor or the destructor. The static cast is enough because the object is known to be a
    // TcpActorTransport.
    return std::static_pointer_cast<TcpActorTransport>(shared_from_this());
}

ActorRef TcpActorTransport::CreateActorRef(const Poco::URI& address)
{
    // One look at the manager: a stop that races this call gives no reference, not an error.
    const std::shared_ptr<TcpHostManager> manager = Manager();
    if (!manager)
    {
        return nullptr;
    }
    // The reference stores host and transport weakly, so handing it out does not keep the
    // transport alive.
    return std::make_shared<TcpActorRef>(address, manager->GetHost(address),
                                         SharedActorTransport());
}

void TcpActorTransport::Send(const Message& message, TcpHost& host,
                             const std::string& senderAddress, const std::string& targetPath)
{
    if (tracer->IsRecording())
    {
        if (const auto* response = dynamic_cast<const ResponseMessage*>(&message))
        {
            tracer->Trace(static_cast<std::uint64_t>(response->GetContent().request_id()),
                          std::string("TcpActorTransport Send ResponseMessage"));
        }
    }
    DEBUG_POINT("TcpActorTransport.Send");
    std::unique_ptr<TcpActorMessage> frame =
        MakeTcpActorMessage(*serializer, &message, senderAddress, targetPath);
    if (!frame)
    {
        return;
    }
    // Compares the exact type, so a class derived from RequestMessage gets no ticket.
    if (typeid(message) == typeid(RequestMessage))
    {
        const auto& request = static_cast<const RequestMessage&>(message);
        // Both parts are needed: the caller is whom the ticket tells, and its address is half of
        // the key that a returning answer is matched by.
        if (const ActorRef& caller = request.GetSenderRef(); caller && !senderAddress.empty())
        {
            const std::uint64_t requestId = request.GetContent().request_id();
            // The ticket has to be on the frame before host.Send, which takes the frame over.
            // targetPath becomes the ticket's service path, so a failure answer bears the name of
            // the service that was called.
            frame->callTicket = std::make_shared<ServiceCallTicket>(
                AnswerKey(senderAddress, requestId), caller, requestId, targetPath,
                host.weak_from_this(), SharedActorTransport());
            AwaitedAnswer::Note();
        }
    }
    host.Send(std::move(frame));
    NoteSend();
}

ActorRef TcpActorTransport::FindLocalTarget(const std::string& targetPath)
{
    const auto lookUp = [this](const std::string& name) -> ActorRef {
        // Only a plain root-actor name may name the target: a control character has no place in
        // one, and a scheme would make the actor system resolve the name as an address (through
        // another transport, or, for "x:Name", as the local actor "Name").
        const bool control = std::any_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up are negative and would pass for control
            // characters; the cast keeps names with UTF-8 letters valid.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        });
        if (control || name.empty())
        {
            return nullptr;
        }
        // A plain name needs no URI parsing. Any other is parsed to see whether it has a scheme or
        // authority, and one that Poco::URI cannot parse throws out of lookUp into ExecuteSafe.
        if (!IsPlainActorPath(name))
        {
            const Poco::URI uri(name);
            if (!uri.getScheme().empty() || !uri.getAuthority().empty())
            {
                return nullptr;
            }
        }
        ActorRef found = actorSystem->GetActor(name);
        // The actor system may hand back a reference of another kind; only a LocalActorRef passes,
        // so a received frame is not forwarded to a remote actor.
        return std::dynamic_pointer_cast<LocalActorRef>(found) ? found : nullptr;
    };
    std::string name = targetPath;
    ActorRef target = ExecuteSafe([&] { return lookUp(name); });
    // The name is tried as it came first, so an actor whose name really has a space is still
    // found. Only then are the spaces removed, "my actor" becoming "myactor", and the full set of
    // checks runs again. Tabs are not removed and still fail as control characters.
    if (!target && name.find(' ') != std::string::npos)
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "Received actor name that contains a whitespace: ", name);
        }
        std::erase(name, ' ');
        target = ExecuteSafe([&] { return lookUp(name); });
    }
    if (!target && IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "No actor with name ", name, " found");
    }
    return target;
}

void TcpActorTransport::OnMessageReceivedHandler(const std::shared_ptr<TcpHost>& host,
                                                 const RemoteTcpEndpoint& endpoint,
                                                 std::unique_ptr<TcpMessage>& frame)
{
    ExecuteGuardedAndRethrow(
        [&] {
            auto* actorFrame = dynamic_cast<TcpActorMessage*>(frame.get());
            if (actorFrame == nullptr)
            {
                Log(LogLevel::Error, "Expected TCP Message!");
                return;
            }
            // The target is looked up before the body is deserialized, so a frame for nobody costs
            // no decoding.
            const ActorRef target = FindLocalTarget(actorFrame->targetPath);
            if (!target)
            {
                return;
            }
            const void* body =
                actorFrame->bodyBuffer ? actorFrame->bodyBuffer->GetBegin() : nullptr;
            std::unique_ptr<Message> message = serializer->Deserialize(
                actorFrame->messageType, body, static_cast<std::int32_t>(actorFrame->bodyLength));
            if (!message)
            {
                Refusals().Log(LogLevel::Error, "Unable to convert the incoming message from",
                               endpoint.name);
                // Only an answer is worth rescuing, since a caller is waiting for it; another
                // unreadable message is dropped after the log line.
                if (actorFrame->messageType != ResponseMessage::TypeId)
                {
                    return;
                }
                // An answer whose call can still be told: it fails now, not at its time limit.
                message = ResponseMessage::FromUnreadable(body, actorFrame->bodyLength);
                if (!message)
                {
                    return;
                }
            }
            const auto& received = *message;
            if (host && typeid(received) == typeid(ResponseMessage))
            {
                // The answer's target path is the caller's path, which yields the key that Send
                // gave the ticket. This also runs for an answer made by FromUnreadable, and it
                // comes before the Tell below, which gives the message away.
                host->OnAnswerReceived(AnswerKey(
                    actorFrame->targetPath,
                    static_cast<const ResponseMessage&>(received).GetContent().request_id()));
            }
            // Without a sender address or a host the message is still delivered, but no sender is
            // set on it here.
            if (!actorFrame->senderAddress.empty() && host)
            {
                if (auto* carrier = dynamic_cast<ServiceMessageSender*>(message.get()))
                {
                    // One reference for every message of a sender, unless a recycle moved it
                    // to another address since.
                    std::shared_ptr<TcpActorRef> sender =
                        host->FindSender(actorFrame->senderAddress);
                    if (!sender || sender->WasMoved())
                    {
                        sender = TcpActorRef::MakeBound(
                            GetScheme(), host, actorFrame->senderAddress, SharedActorTransport());
                        // Must precede SetSender, which the pointer is moved into.
                        host->KeepSender(actorFrame->senderAddress, sender);
                    }
                    carrier->SetSender(std::move(sender));
                }
            }
            // Traced before the Tell, because the message is no longer ours afterwards.
            if (tracer->IsRecording())
            {
                if (const auto* request = dynamic_cast<const RequestMessage*>(message.get()))
                {
                    tracer->Trace(static_cast<std::uint64_t>(request->GetContent().request_id()),
                                  std::string("TcpActorTransport Deliver RequestMessage"),
                                  target->GetName());
                }
            }
            // No sending host is passed; the way back is the sender reference set on the message
            // itself.
            target->Tell(std::move(message), nullptr);
        },
        true);
}

// Use this method rather than the refusals member, which is null until the first call. Concurrent
// first calls construct one logger, and if its constructor throws, call_once lets the next call
// try again.
CoalescingLogger& TcpActorTransport::Refusals()
{
    // Made at the first refusal: a coalescing logger runs a flush thread of its own, which a
    // transport that never refuses a frame should not cost (nor leave running while the
    // transport is kept).
    std::call_once(refusalsMade,
                   [this] { refusals = std::make_unique<CoalescingLogger>(this, 600000); });
    return *refusals;
}
