#include "Support/Hub/HubListener.h"

#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpConnection.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"

#include <stdexcept>
#include <utility>

namespace HubTest {

// The connections accepted during a pause, held unread until it is over.
struct HubListener::Parking
{
    std::mutex mutex;
    std::chrono::steady_clock::time_point until;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets;

    // Whether the socket was parked; closes the parked ones once the pause is over.
    bool Park(std::unique_ptr<boost::asio::ip::tcp::socket>& socket)
    {
        const std::lock_guard lock(mutex);
        if (std::chrono::steady_clock::now() < until)
        {
            sockets.push_back(std::move(socket));
            return true;
        }
        sockets.clear();
        return false;
    }
};

namespace {

// The hosts ask for their server context without callbacks; the hub's checks the server name.
class HubTlsFactory : public SecureContextFactory
{
public:
    HubTlsFactory(TLSContextConfig config, std::string serverName)
        : m_factory(std::move(config))
        , m_callbacks(std::make_shared<ServerCallbacks>())
    {
        m_callbacks->serverNameCheck = [serverName =
                                            std::move(serverName)](const std::string& asked) {
            return asked == serverName;
        };
    }

    std::shared_ptr<TLSContext> CreateClientCtx(const std::string& hostName) const override
    {
        return m_factory.CreateClientCtx(hostName);
    }

    std::shared_ptr<TLSContext>
    CreateServerCtx(const std::shared_ptr<ServerCallbacks>&) const override
    {
        return m_factory.CreateServerCtx(m_callbacks);
    }

private:
    TLSContextFactory m_factory;
    std::shared_ptr<ServerCallbacks> m_callbacks;
};

} // namespace

HubListener::HubListener(ActorSystem& system, const std::string& address,
                         const CertificateFiles& hub, std::string serverName,
                         std::shared_ptr<HubCounters> counters)
    : m_system(system)
    , m_certificate(ReadTextFile(hub.certificate))
    , m_key(ReadTextFile(hub.key))
    , m_serverName(std::move(serverName))
    , m_counters(std::move(counters))
    , m_parking(std::make_shared<Parking>())
{
    m_transport = MakeTransport(ParseIpPort(address, 0));
    m_system.RegisterTransport(m_transport);
    m_endpoint = m_transport->GetLocalEndpoint();
}

HubListener::~HubListener()
{
    const std::lock_guard lock(m_mutex);
    m_transport->Stop();
}

std::shared_ptr<TcpActorTransport>
HubListener::MakeTransport(const boost::asio::ip::tcp::endpoint& at)
{
    TLSContextConfig tls;
    tls.certificate = m_certificate;
    tls.privateKey = m_key;
    auto accepted = [counters = m_counters, parking = m_parking](
                        std::unique_ptr<boost::asio::ip::tcp::socket> socket,
                        TcpMessageFactory& factory) -> std::shared_ptr<TcpConnectionBase> {
        if (parking->Park(socket))
        {
            // The listener logs this and accepts the next connection.
            throw std::runtime_error("paused: the connection is held unread");
        }
        counters->CountConnection();
        return MakeAcceptedConnection(std::move(socket), factory);
    };
    return std::make_shared<TcpActorTransport>(
        &m_system, std::make_shared<ProtoBufSerializer>(),
        std::make_unique<HubTlsFactory>(std::move(tls), m_serverName),
        std::make_unique<TcpActorMessageFactory>(), "", 8910, "actor.tcp",
        std::make_shared<const TcpTransportConfig>(), nullptr, accepted, nullptr, "Tcp", at);
}

void HubListener::Disconnect()
{
    const std::lock_guard lock(m_mutex);
    m_transport->Stop();
    // The same port again: the clients' hosts reconnect to the address they know.
    m_transport = MakeTransport(m_endpoint);
    m_system.RegisterTransport(m_transport);
}

void HubListener::Pause(std::chrono::milliseconds duration)
{
    {
        const std::lock_guard lock(m_parking->mutex);
        m_parking->until = std::chrono::steady_clock::now() + duration;
    }
    Disconnect();
}

} // namespace HubTest
