#include "Support/Hub/HubListener.h"

#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpConnection.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"

#include <boost/asio/ip/tcp.hpp>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace HubTest {

// The connections accepted during a pause, held unread until it is over. Each is kept as its bare
// descriptor: a socket object belongs to the reactor of the transport that accepted it, and a
// transport stopped by Disconnect meanwhile takes its reactor along, so closing such a socket at
// the pause's end would crash the hub.
struct HubListener::Parking
{
    std::mutex mutex;
    std::chrono::steady_clock::time_point until;
    std::vector<int> descriptors;

    ~Parking() { Release(); }

    // Whether the socket was parked; closes the parked ones once the pause is over.
    bool Park(std::unique_ptr<boost::asio::ip::tcp::socket>& socket)
    {
        const std::lock_guard lock(mutex);
        if (std::chrono::steady_clock::now() < until)
        {
            descriptors.push_back(socket->release());
            return true;
        }
        CloseAll();
        return false;
    }

    void Release()
    {
        const std::lock_guard lock(mutex);
        CloseAll();
    }

private:
    // REQUIRES: the mutex is held.
    void CloseAll()
    {
        for (const int descriptor : descriptors)
        {
            ::close(descriptor);
        }
        descriptors.clear();
    }
};

// The frames each connection has read since CloseAfter, while it is armed.
struct HubListener::Closing
{
    std::mutex mutex;
    std::optional<std::uint64_t> frames;
    std::map<const TcpHost*, std::uint64_t> read;

    void Arm(std::uint64_t count)
    {
        const std::lock_guard lock(mutex);
        frames = count;
        read.clear();
    }

    // Whether the host's connection has now read its last frame; disarms then.
    bool Count(const TcpHost* host)
    {
        const std::lock_guard lock(mutex);
        if (!frames || ++read[host] < *frames)
        {
            return false;
        }
        frames.reset();
        read.clear();
        return true;
    }
};

namespace {

// The actor transport that closes a connection once CloseAfter says so. An accepted connection is
// the one path of its host, so clearing the host's paths closes exactly that connection.
class HubTcpTransport : public TcpActorTransport
{
public:
    template <typename... Args>
    HubTcpTransport(std::shared_ptr<HubListener::Closing> closing, Args&&... args)
        : TcpActorTransport(std::forward<Args>(args)...)
        , m_closing(std::move(closing))
    {}

    void OnMessageReceivedHandler(const std::shared_ptr<TcpHost>& host,
                                  const RemoteTcpEndpoint& endpoint,
                                  std::unique_ptr<TcpMessage>& message) override
    {
        TcpActorTransport::OnMessageReceivedHandler(host, endpoint, message);
        if (host && m_closing->Count(host.get()))
        {
            host->ClearPaths();
        }
    }

private:
    std::shared_ptr<HubListener::Closing> m_closing;
};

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
    , m_closing(std::make_shared<Closing>())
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

std::shared_ptr<TcpActorTransport> HubListener::MakeTransport(const TcpEndpoint& at)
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
    auto transport = std::make_shared<HubTcpTransport>(
        m_closing, &m_system, std::make_shared<ProtoBufSerializer>(),
        std::make_unique<HubTlsFactory>(std::move(tls), m_serverName),
        std::make_unique<TcpActorMessageFactory>(), std::string("DIRECT"), std::uint16_t{8910},
        std::string("actor.tcp"), std::make_shared<const TcpTransportConfig>(),
        TcpHostConfig::ProxyResolverFactory(), TcpHostConfig::AcceptedConnectionFactory(accepted),
        TcpHostConfig::ConnectionFactory(), std::string("Tcp"),
        std::optional<boost::asio::ip::tcp::endpoint>(at));
    transport->SetCompressor(
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
    return transport;
}

void HubListener::CloseAfter(std::uint64_t frames)
{
    m_closing->Arm(frames);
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
    const auto until = std::chrono::steady_clock::now() + duration;
    {
        const std::lock_guard lock(m_parking->mutex);
        m_parking->until = until;
    }
    Disconnect();
    // A client waits on a held connection until its connect time-out; closing them as the pause
    // ends lets it reconnect at once.
    m_pauseEnd = std::jthread([parking = m_parking, until](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, until, [] { return false; });
        parking->Release();
    });
}

} // namespace HubTest
