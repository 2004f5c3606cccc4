#include "Rendezvous/RendezvousService/RendezvousHelper.h"

#include "Actors/ActorSystem.h"
#include "Common/Log/Logger.h"
#include "Rendezvous/RendezvousService/RendezvousProxyActor.h"

#include <Poco/URI.h>

#include <memory>

namespace RendezvousHelper {

ActorRef CreateRendezvous(const std::string& address, ActorSystem* system)
{
    Poco::URI uri("actor.tcp://" + address + "/" + ServiceName);
    // The scheme has no well-known port, so an address without one reads as port 0.
    if (uri.getPort() == 0)
    {
        uri.setPort(DefaultPort);
    }
    const ActorRef service = system->GetActor(uri.toString());
    GetDefaultLogger().Log(LogLevel::Info, "Using rendezvous server on address: " + address);
    return system->CreateActorOf(system->GetDefaultDispatcher(), ProxyName, [service] {
        return std::make_unique<RendezvousProxyActor>(service, CallTimeout, RenewalInterval);
    });
}

} // namespace RendezvousHelper
