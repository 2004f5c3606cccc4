/*
 * Carries messages between a client's actor system and a hub in the same process through two
 * mirrored reference types. GetActor hands out a HubSideRef, whose Tell looks up the hub actor,
 * passes the message through Cross and puts a ClientSideRef in place of its sender. An answer told
 * to that reference crosses back the same way and gets a HubSideRef as its sender. Both carry the
 * same Road, whose shared link holds the pointer to the hub's actor system, so cutting the link
 * makes every later lookup come back empty.
 */
#include "Support/Hub/HubDirectTransport.h"

#include "Actors/ProtoBufSerializer.h"
#include "Actors/Serializable.h"
#include "Common/Log/Logger.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <Poco/URI.h>

#include <utility>

namespace HubTest {

namespace {

const Logger& DirectLog()
{
    static const Logger log("HubTest.Direct");
    return log;
}

void Dropped(const std::string& why)
{
    if (DirectLog().IsEnabled(LogLevel::Warning))
    {
        DirectLog().Log(LogLevel::Warning, why);
    }
}

// The message as it arrives on the other side: itself, or in wire mode a copy read back from
// its bytes. Null when it cannot cross.
std::unique_ptr<Message> Cross(std::unique_ptr<Message> message, bool wire)
{
    if (!wire)
    {
        return message;
    }
    // The cast leaves ownership with message, which must stay alive until the type id has been
    // read for Deserialize below.
    auto* serializable = dynamic_cast<Serializable*>(message.get());
    if (serializable == nullptr)
    {
        Dropped("Message of no wire form dropped on the direct road");
        return nullptr;
    }
    ProtoBufSerializer serializer;
    const std::unique_ptr<MutableBuffer> bytes = serializer.Serialize(serializable);
    if (!bytes)
    {
        return nullptr;
    }
    return serializer.Deserialize(serializable->GetTypeId(), bytes->GetBegin(),
                                  static_cast<std::int32_t>(bytes->GetSize()));
}

ActorRef SenderOf(const Message& message)
{
    const auto* sender = dynamic_cast<const ServiceMessageSender*>(&message);
    return sender == nullptr ? nullptr : sender->GetSender();
}

// Copied into each reference. The shared pointer keeps the link alive for references that outlast
// the hub, but not the hub itself.
struct Road
{
    std::shared_ptr<HubDirectLink> link;
    bool wire;
    std::string clientName;
};

// A client's reference to a hub actor.
class HubSideRef : public ActorRefBase
{
public:
    HubSideRef(Road road, std::string path)
        : m_road(std::move(road))
        , m_path(std::move(path))
    {}

    void Tell(std::unique_ptr<Message> message, ActorHostBase*) override;
    std::string GetName() const override
    {
        return std::string(HubDirectTransport::Scheme) + "://local/" + m_path;
    }
    ActorState GetState() const override
    {
        // Looked up at each call, so the state turns Undefined once the actor is gone or the link
        // is cut.
        const ActorRef target = m_road.link->Resolve(m_path);
        return target ? target->GetState() : ActorState::Undefined;
    }

private:
    Road m_road;
    std::string m_path;
};

// The hub's reference to a client actor: a sender on the road.
class ClientSideRef : public ActorRefBase
{
public:
    ClientSideRef(Road road, ActorRef caller)
        : m_road(std::move(road))
        , m_caller(std::move(caller))
    {}

    void Tell(std::unique_ptr<Message> message, ActorHostBase*) override
    {
        // Taken before the crossing: a message read back from its bytes has no sender.
        const ActorRef sender = SenderOf(*message);
        message = Cross(std::move(message), m_road.wire);
        if (!message)
        {
            return;
        }
        if (auto* answer = dynamic_cast<ServiceMessageSender*>(message.get()))
        {
            // An answer without a sender keeps none, rather than getting a reference with an empty
            // path.
            answer->SetSender(sender ? std::make_shared<HubSideRef>(m_road, PathOf(sender))
                                     : nullptr);
        }
        m_caller->Tell(std::move(message), nullptr);
    }
    std::string GetName() const override
    {
        return std::string(HubDirectTransport::Scheme) + "://" + m_road.clientName + "/" +
               m_caller->GetName();
    }
    ActorState GetState() const override { return m_caller->GetState(); }

private:
    // A hub actor's name, without a "/" in front.
    static std::string PathOf(const ActorRef& actor)
    {
        std::string name = actor->GetName();
        if (!name.empty() && name.front() == '/')
        {
            name.erase(0, 1);
        }
        return name;
    }

    Road m_road;
    ActorRef m_caller;
};

// Defined down here because it constructs a ClientSideRef, which must be complete by then. The
// target is resolved for each message, so the reference is tied to a name and not to one actor
// instance.
void HubSideRef::Tell(std::unique_ptr<Message> message, ActorHostBase*)
{
    const ActorRef target = m_road.link->Resolve(m_path);
    if (!target)
    {
        Dropped("No actor with name " + m_path);
        return;
    }
    const ActorRef sender = SenderOf(*message);
    message = Cross(std::move(message), m_road.wire);
    if (!message)
    {
        return;
    }
    if (auto* call = dynamic_cast<ServiceMessageSender*>(message.get()))
    {
        call->SetSender(sender ? std::make_shared<ClientSideRef>(m_road, sender) : nullptr);
    }
    target->Tell(std::move(message), nullptr);
}

} // namespace

HubDirectLink::HubDirectLink(ActorSystem& hub)
    : m_hub(&hub)
{}

ActorRef HubDirectLink::Resolve(const std::string& name) const
{
    // The lock covers the lookup as well as the pointer, so Cut waits for a lookup under way, and
    // once it returns no Resolve touches the hub's actor system any more.
    const std::lock_guard lock(m_mutex);
    return m_hub == nullptr ? nullptr : m_hub->GetActor(name);
}

void HubDirectLink::Cut()
{
    const std::lock_guard lock(m_mutex);
    m_hub = nullptr;
}

HubDirectTransport::HubDirectTransport(std::shared_ptr<HubDirectLink> link, bool wire,
                                       std::string clientName)
    : m_link(std::move(link))
    , m_wire(wire)
    , m_clientName(std::move(clientName))
{}

ActorRef HubDirectTransport::GetActor(const Poco::URI& address)
{
    if (address.getHost() != "local")
    {
        return nullptr;
    }
    std::string path = address.getPath();
    if (!path.empty() && path.front() == '/')
    {
        path.erase(0, 1);
    }
    return std::make_shared<HubSideRef>(Road{m_link, m_wire, m_clientName}, path);
}

} // namespace HubTest
