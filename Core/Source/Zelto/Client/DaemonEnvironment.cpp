#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/Client/DaemonDirectories.h"

#include <Poco/Util/LayeredConfiguration.h>

void Daemon::CreateActorSystem()
{
    if (actorSystem)
    {
        return;
    }
    actorSystem = std::make_shared<ActorSystem>(std::make_unique<ClientDispatcher>(0));
    CreateTcpTransport();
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
    if (actorSystem)
    {
        // A size query in flight may hold the last reference; the actor system then goes when
        // that query ends.
        actorSystem.reset();
        Log(LogLevel::Notice, "Deactivated filespace ",
            configuration->getString("fileSystemName", ""));
    }
}
