#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Rendezvous/RendezvousService/RendezvousHelper.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/Client/DaemonDirectories.h"
#include "Zelto/Common/DiscoveryEndpoint.h"

#include <Poco/Util/LayeredConfiguration.h>

namespace {
constexpr std::uint64_t RendezvousStopSeconds = 300;
} // namespace

void Daemon::CreateActorSystem()
{
    if (actorSystem)
    {
        return;
    }
    actorSystem = std::make_shared<ActorSystem>(std::make_unique<ClientDispatcher>(0));
    CreateTcpTransport();
}

void Daemon::CreateRendezvousProxy()
{
    const std::string address =
        configuration->getString("rendezvousAddress", GetDefaultDiscoveryEndpoint());
    rendezvous = RendezvousHelper::CreateRendezvous(address, actorSystem.get());
}

std::unique_ptr<Client> Daemon::CreateClient()
{
    SystemContext context;
    context.actorSystem = actorSystem.get();
    context.transport = transport.get();
    context.transportControl = transport.get();
    context.configuration = configuration;
    context.restService = restService.get();
    context.clientDirs = MakeClientDirs(rootDir.toString(), GetInstanceId(*configuration));
    context.proxyResolverFactory = proxyResolverFactory;
    context.stageCallback = [this](FileSystemClientBase::Stage stage, const std::string& message) {
        OnClientStage(stage, message);
    };
    return clientFactory(context);
}

void Daemon::DeactivateFilespace()
{
    // Before anything goes: an embedder's objects that point into the client or the actor
    // system must let go while what they point to still stands.
    if (client || actorSystem)
    {
        try
        {
            OnFilespaceDeactivating();
        }
        catch (...)
        {
            Log(LogLevel::Error, "The deactivation notice failed: ",
                CurrentExceptionToString("", ExceptionDetails::Brief));
        }
    }
    // First, so that a discovery the client waits on fails at once instead of holding up its
    // stop until the call times out.
    if (rendezvous)
    {
        AwaitAnswerWithin(BoundaryAnswerLimit, 0, rendezvous,
                          &HeartbeatObserver::OnHeartbeatChanged, false);
    }
    // The client's stop removes the filespace's own routes, each removal waiting for the request
    // it runs, and so does the removal of "net" below, all under the daemon mutex that every
    // caller holds. That is safe only while none of those requests can wait for the mutex: their
    // handlers are given the filespace's actors and facade, never the daemon. A route that
    // reached the daemon would deadlock here, as "status" did at the stop; it would need the
    // callers to let go of the mutex first, which would let a link start while the routes of the
    // last one are still being removed by name.
    if (client)
    {
        client->Stop();
        client.reset();
    }
    activationMode = FileSystemModeParam();
    if (restService && restService->GetHandlers().contains("net"))
    {
        restService->UnregisterHandler("net");
    }
    if (rendezvous)
    {
        if (actorSystem)
        {
            actorSystem->StopActor(rendezvous, RendezvousStopSeconds);
        }
        rendezvous.reset();
    }
    if (actorSystem)
    {
        // A size query in flight may hold the last reference; the actor system then goes when
        // that query ends.
        actorSystem.reset();
        Log(LogLevel::Notice, "Deactivated filespace ",
            configuration->getString("fileSystemName", ""));
    }
}
