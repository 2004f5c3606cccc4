#include "Actors/ActorSystem.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Actors/TcpTransport/TcpTransportRest.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Crypto/TLSConfiguration.h"
#include "Deployment/HubDomainSuffix.h"
#include "Rest/RestfulServiceBase.h"
#include "Session/SessionMessages.h"
#include "Zelto/Client/Daemon.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <optional>
#include <utility>

namespace DaemonTransportLocal {
namespace {

// The TLS contexts of the hub connections; each one that trusts the configured CA file says so
// in the log when it is made (one per connection), so that added trust never goes unseen.
class HubContextFactory : public SecureContextFactory
{
public:
    HubContextFactory(TLSContextConfig config, std::optional<ConfiguredCaFile> caFile)
        : contexts(std::move(config))
        , caFile(std::move(caFile))
    {}

    std::shared_ptr<TLSContext> CreateClientCtx(const std::string& hostName) const override
    {
        if (caFile)
        {
            caFile->LogTrustWarning();
        }
        return contexts.CreateClientCtx(hostName);
    }

    // The client presents no certificate and never accepts connections.
    std::shared_ptr<TLSContext>
    CreateServerCtx(const std::shared_ptr<ServerCallbacks>& callbacks) const override
    {
        return contexts.CreateServerCtx(callbacks);
    }

private:
    TLSContextFactory contexts;
    std::optional<ConfiguredCaFile> caFile;
};

} // namespace
} // namespace DaemonTransportLocal

void Daemon::CreateTcpTransport()
{
    const std::string serverName =
        configuration->getString("fileSystemName") + "." + HubDomainSuffix;
    const std::string proxySetting = configuration->getString("proxy", "");

    TLSContextConfig tls;
    // The server name, not the bare filespace name: it is what the handshake asks for and what
    // the hub's certificate names.
    tls.clientVerification = MakeVerifyConfig(serverName);
    std::optional<ConfiguredCaFile> caFile = ReadConfiguredCaFile(*configuration);
    if (caFile)
    {
        for (std::string& pem : caFile->PemCertificates())
        {
            tls.clientVerification.caCertificates.push_back(std::move(pem));
        }
    }
    tls.sessionHandlers.push_back(std::make_shared<SNISetter>(serverName));

    RegisterSessionMessages();
    auto created = std::make_shared<TcpActorTransport>(
        actorSystem.get(), std::make_shared<ProtoBufSerializer>(),
        std::make_unique<DaemonTransportLocal::HubContextFactory>(std::move(tls),
                                                                  std::move(caFile)),
        std::make_unique<TcpActorMessageFactory>(), proxySetting, 8910, "actor.tcp",
        std::make_shared<const TcpTransportConfig>(TcpTransportConfig{
            .connectTimeoutMs = 10000, .inactivityTimeoutMs = 1800000, .flag = false}),
        proxyResolverFactory, nullptr, nullptr, "Tcp");
    created->SetCompressor(
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
    actorSystem->RegisterTransport(created);
    transport = std::move(created);
    // Replaces a handler of an earlier transport, which must not outlive it; the deactivation
    // removes the route before the actor system and its transport go.
    if (restService)
    {
        restService->RegisterHandler("net", std::make_shared<TcpTransportRest>(transport.get()));
    }
}
