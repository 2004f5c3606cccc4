#pragma once

#include "Actors/TcpTransport/TcpTransport.h"
#include "Common/Log/CoalescingLogger.h"

#include <memory>
#include <mutex>
#include <string>

class EventTracer;
class Message;
class MessageSerializer;

// The transport of actor messages over TCP: serializes what a TcpActorRef is told into a frame
// for its host, and puts every received frame into the mailbox of the local root actor that the
// frame's target path names. Only local actors receive: a target naming an actor with a scheme or
// a control character, or no actor of this process, is dropped with the line "No actor with name
// <name> found" (debug level), and nothing is ever resolved through another transport. The sender
// of a received message is the reference bound to the host the frame came in on, so an answer
// goes back over that host and creates, starts and resolves nothing.
//
// Records the "transport" events (a response sent, a request delivered) when that tracer is on.
class TcpActorTransport : public TcpTransport
{
public:
    // The arguments of TcpTransport, the message serializer put in front of them.
    TcpActorTransport(ActorSystem* actorSystem, std::shared_ptr<MessageSerializer> serializer,
                      std::unique_ptr<SecureContextFactory> tlsContextFactory,
                      std::unique_ptr<TcpMessageFactory> messageFactory, std::string proxySetting,
                      std::uint16_t defaultPort, std::string scheme,
                      std::shared_ptr<const TcpTransportConfig> transportConfig,
                      TcpHostConfig::ProxyResolverFactory proxyResolverFactory,
                      TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
                      TcpHostConfig::ConnectionFactory connectionFactory, std::string namePrefix,
                      std::optional<TcpEndpoint> listenEndpoint);
    // Without a listen endpoint. An overload, not a default argument, which would need the
    // endpoint's whole type in every unit that includes this header.
    TcpActorTransport(ActorSystem* actorSystem, std::shared_ptr<MessageSerializer> serializer,
                      std::unique_ptr<SecureContextFactory> tlsContextFactory,
                      std::unique_ptr<TcpMessageFactory> messageFactory, std::string proxySetting,
                      std::uint16_t defaultPort, std::string scheme,
                      std::shared_ptr<const TcpTransportConfig> transportConfig,
                      TcpHostConfig::ProxyResolverFactory proxyResolverFactory,
                      TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
                      TcpHostConfig::ConnectionFactory connectionFactory, std::string namePrefix);
    ~TcpActorTransport() override;

    ActorRef CreateActorRef(const Poco::URI& address) override;

    // Serializes the message into a frame from `senderAddress` to `targetPath` and queues it at
    // the host; a message that does not serialize is dropped (the serializer logs why).
    void Send(const Message& message, TcpHost& host, const std::string& senderAddress,
              const std::string& targetPath);

    // Public so that a test can hand it frames as a connection would.
    void OnMessageReceivedHandler(const std::shared_ptr<TcpHost>& host,
                                  const RemoteTcpEndpoint& endpoint,
                                  std::unique_ptr<TcpMessage>& message) override;

private:
    // The local root actor that the target path names; null (logged) for any other target.
    ActorRef FindLocalTarget(const std::string& targetPath);
    std::shared_ptr<TcpActorTransport> SharedActorTransport();

    const std::shared_ptr<MessageSerializer> serializer;
    EventTracer* const tracer;
    // Frames that give no message, on the transport's logger: a peer that sends them without end
    // gets one line, then one summary every 10 minutes. Thread-safe.
    CoalescingLogger& Refusals();
    std::once_flag refusalsMade;
    std::unique_ptr<CoalescingLogger> refusals;
};
