#pragma once

// The "actor.direct" road from a client's actor system to a stand-in hub in the same process:
// "actor.direct://local/F/S" gives a reference to the hub's root actor "F/S". Each message is
// handed over as it is or, in wire mode, written and read back through ProtoBufSerializer as the
// TCP road would carry it (a message that does not survive that is dropped and logged). The
// message's sender is replaced by a reference back over the same road, named
// "actor.direct://client-<n>/<sender name>" (n counts the attached clients), so that the hub sees
// one connection per client; an answer's sender, on its way back, by the reference the client
// asked for the service through, which is what a proxy compares answers with. A target that no
// longer exists (a stopped service) drops the message with "No actor with name <path>".

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "Actors/Transport.h"

#include <memory>
#include <mutex>
#include <string>

namespace HubTest {

// The hub side of every direct road to one hub; cut when the hub goes. Thread-safe.
class HubDirectLink
{
public:
    explicit HubDirectLink(ActorSystem& hub);

    // The hub's root actor of that name; empty when there is none or the link is cut.
    ActorRef Resolve(const std::string& name) const;
    void Cut();

private:
    mutable std::mutex m_mutex;
    ActorSystem* m_hub;
};

class HubDirectTransport : public Transport
{
public:
    static constexpr const char* Scheme = "actor.direct";

    HubDirectTransport(std::shared_ptr<HubDirectLink> link, bool wire, std::string clientName);

    void Start() override {}
    void Stop() override {}
    std::string GetScheme() const override { return Scheme; }
    // A reference for the authority "local"; empty for any other.
    ActorRef GetActor(const Poco::URI& address) override;

private:
    std::shared_ptr<HubDirectLink> m_link;
    bool m_wire;
    std::string m_clientName;
};

} // namespace HubTest
