/*
 * Runs the actor transport: Start creates the I/O context, its threads, a resolver and the host
 * manager, and Stop takes them down in dependency order. A set hostManager marks the transport as
 * started: Start returns early with one, Stop without one, and the host calls then throw
 * InvalidStateException. Received messages come up through the manager's slots, while name lookups
 * are posted to the I/O context. managerMutex guards the manager and compressor pointers, which
 * readers copy out under the lock and use after releasing it.
 */
#include "Actors/TcpTransport/TcpTransport.h"

#include "Actors/TcpTransport/ConnectionHttpProxy.h"
#include "Actors/TcpTransport/TcpConnection.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/TcpTransport/TcpHostManager.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Proxy/ProxyResolver.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <type_traits>
#include <utility>

// The code below mixes these names with the Asio types, as for listenEndpoint, so the build must
// stop if they ever differ.
static_assert(std::is_same_v<TcpSocket, boost::asio::ip::tcp::socket>);
static_assert(std::is_same_v<TcpResolver, boost::asio::ip::tcp::resolver>);
static_assert(std::is_same_v<TcpEndpoint, boost::asio::ip::tcp::endpoint>);

namespace TcpTransportLocal {

// The addresses of the interfaces that are up, loopback left out.
std::vector<boost::asio::ip::address> ListLocalAddresses()
{
    std::vector<boost::asio::ip::address> addresses;
    ifaddrs* list = nullptr;
    // A failure gives an empty list, not an exception; there is nothing to free then.
    if (::getifaddrs(&list) != 0)
    {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // The null test comes first because getifaddrs also lists interfaces without an address,
        // and sa_family is read below.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0)
        {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET)
        {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            boost::asio::ip::address_v4::bytes_type bytes;
            // Both sides hold the bytes in network order, so no swap is needed.
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            addresses.emplace_back(boost::asio::ip::address_v4(bytes));
        }
        else if (entry->ifa_addr->sa_family == AF_INET6)
        {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin6_addr, bytes.size());
            // A link-local IPv6 address is ambiguous without its scope, since several interfaces
            // can carry the same prefix.
            addresses.emplace_back(boost::asio::ip::address_v6(bytes, in->sin6_scope_id));
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace TcpTransportLocal

TcpTransport::TcpTransport(ActorSystem* actorSystem,
                           std::unique_ptr<TcpMessageFactory> messageFactory,
                           std::unique_ptr<SecureContextFactory> tlsContextFactory,
                           std::string proxySetting, std::uint16_t defaultPort, std::string scheme,
                           std::shared_ptr<const TcpTransportConfig> transportConfig,
                           TcpHostConfig::ProxyResolverFactory proxyResolverFactory,
                           TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
                           TcpHostConfig::ConnectionFactory connectionFactory,
                           std::string namePrefix,
                           std::optional<boost::asio::ip::tcp::endpoint> listenEndpoint)
    : Logger(namePrefix + ".Transport")
    , actorSystem(actorSystem)
    , defaultPort(defaultPort)
    , listenEndpoint(listenEndpoint ? std::make_unique<const TcpEndpoint>(*listenEndpoint)
                                    : nullptr)
    , messageFactory(std::move(messageFactory))
    , tlsContextFactory(std::move(tlsContextFactory))
    , proxySetting(std::move(proxySetting))
    , scheme(std::move(scheme))
    , transportConfig(transportConfig ? std::move(transportConfig)
                                      : std::make_shared<const TcpTransportConfig>())
    , proxyResolverFactory(std::move(proxyResolverFactory))
    , acceptedConnectionFactory(acceptedConnectionFactory ? std::move(acceptedConnectionFactory)
                                                          : MakeAcceptedConnection)
    , connectionFactory(connectionFactory ? std::move(connectionFactory) : MakeOutgoingConnection)
    , namePrefix(std::move(namePrefix))
{
    // Tests the member: the parameter of the same name has already been moved from.
    if (!this->proxyResolverFactory)
    {
        // The proxy setting is each host's resolver's override; without one the machine's
        // proxies are discovered.
        this->proxyResolverFactory = MakeProxyResolver;
    }
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, "Transport created.");
    }
}

TcpTransport::~TcpTransport()
{
    // The threads must be joined before the `threads` member goes, because destroying a joinable
    // std::thread ends the process.
    Stop();
}

// Start and Stop expect one caller at a time: ioContext, threads and resolver are changed outside
// managerMutex.
void TcpTransport::Start()
{
    if (Manager())
    {
        return;
    }
    ioContext = std::make_unique<boost::asio::io_context>(GetThreadCount());
    const int count = GetThreadCount();
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Starting TcpTransport with ", count, " thread(s)");
    }
    for (int i = 0; i < count; ++i)
    {
        // The threads run before the resolver and manager exist; nothing posted yet can touch
        // either, and ThreadMain's work guard keeps them waiting.
        threads.emplace_back([this] { ThreadMain(); });
    }
    resolver = std::make_unique<boost::asio::ip::tcp::resolver>(*ioContext);

    TcpHostConfig config;
    // This and the two factories below are plain pointers to what the transport owns, so they must
    // outlive the manager and its hosts.
    config.ioContext = ioContext.get();
    config.messageFactory = messageFactory.get();
    config.tlsContextFactory = tlsContextFactory.get();
    config.proxySetting = proxySetting;
    // Hosts get the compressor set at this moment. A later SetCompressor changes what
    // GetCompressionStatistics reads, but reaches hosts only through a new Start after a Stop.
    config.compressor = compressor;
    config.defaultPort = defaultPort;
    config.transportConfig = transportConfig;
    config.reconnectInterval = std::chrono::milliseconds(transportConfig->reconnectIntervalMs);
    config.proxyResolverFactory = proxyResolverFactory;
    config.acceptedConnectionFactory = acceptedConnectionFactory;
    config.connectionFactory = connectionFactory;
    config.namePrefix = namePrefix;
    config.nameResolver = [this](const std::string& host, const std::string& port,
                                 TcpHostConfig::NameResolved completion) {
        StartResolve(host, port, std::move(completion));
    };

    // Without a listen endpoint the manager is built without one, and GetLocalAddresses returns an
    // empty list.
    auto manager = listenEndpoint ? std::make_shared<TcpHostManager>(config, *listenEndpoint)
                                  : std::make_shared<TcpHostManager>(config);
    // The manager holds these slots while it lives, and the transport outlives it (Stop
    // releases it), so `this` is safe in them.
    manager->messageReceivedSlot.Set([this](const std::shared_ptr<TcpHost>& host,
                                            const RemoteTcpEndpoint& endpoint,
                                            std::unique_ptr<TcpMessage>& message) {
        OnMessageReceivedHandler(host, endpoint, message);
        loop.ExpectAnswer();
    });
    manager->hostConnectedSlot.Set([this](TcpHost* host) { OnHostConnected(host); });
    manager->hostDisconnectedSlot.Set([this](TcpHost* host) { OnHostDisconnected(host); });
    {
        std::lock_guard guard(managerMutex);
        // Published before the manager starts, because Stop does nothing while hostManager is
        // null: the clean-up after a failed start depends on it.
        hostManager = manager;
    }
    try
    {
        manager->Start();
    }
    catch (...)
    {
        // Left half-started, the transport would keep a thread and a manager that cannot
        // run; taken down, it can be started again. Stop frees the I/O context, so this
        // reference to the manager (whose listener holds a strand of that context) goes first.
        manager.reset();
        Stop();
        throw;
    }
}

void TcpTransport::Stop()
{
    std::shared_ptr<TcpHostManager> manager = Manager();
    if (!manager)
    {
        return;
    }
    // Comes first, while the I/O threads still run, because work such as a listener's AsyncStop
    // completes on them.
    manager->Stop();
    // Needed before the joins: each thread's work guard would otherwise keep the context running.
    // Handlers still queued are not run; they are destroyed with the context.
    ioContext->stop();
    for (std::thread& thread : threads)
    {
        // Stop must therefore not be called on a transport thread, since a thread cannot join
        // itself.
        thread.join();
    }
    threads.clear();
    {
        std::lock_guard guard(managerMutex);
        // Cleared only after the joins, so a handler that is still finishing can look up the
        // manager until its thread ends.
        hostManager.reset();
    }
    // Every host and connection lives on the I/O context: they must go before it does.
    manager.reset();
    // The resolver uses a service of the I/O context, so it goes first. The posted lookups that
    // hold its plain pointer can no longer run, as the threads have ended.
    resolver.reset();
    ioContext.reset();
}

void TcpTransport::ThreadMain()
{
    ExecuteGuardedAndRethrow(
        [this] {
            // A context without work lets its run calls return, and these threads start before
            // anything is posted.
            auto work = boost::asio::make_work_guard(*ioContext);
            loop.Run(*ioContext);
        },
        true);
}

ActorRef TcpTransport::GetActor(const Poco::URI& address)
{
    return CreateActorRef(address);
}

// The returned copy keeps the manager alive through a call even if Stop clears the member
// meanwhile. Callers use it briefly and let go, because the manager must not outlive the I/O
// context.
std::shared_ptr<TcpHostManager> TcpTransport::Manager() const
{
    std::lock_guard guard(managerMutex);
    return hostManager;
}

namespace TcpTransportLocal {
std::shared_ptr<TcpHostManager> Require(std::shared_ptr<TcpHostManager> manager,
                                        const char* function)
{
    if (!manager)
    {
        // The caller passes its own name in `function`, so the exception names the public method
        // that was called too early, while file and line are those of this helper.
        throw ExceptionWrapper<InvalidStateException>(
            InvalidStateException("Manager is not initialized yet"), function, __FILE__, __LINE__);
    }
    return manager;
}
} // namespace TcpTransportLocal

boost::asio::ip::tcp::endpoint TcpTransport::GetLocalEndpoint() const
{
    return TcpTransportLocal::Require(Manager(), __PRETTY_FUNCTION__)->GetListenEndpoint();
}

std::vector<std::string> TcpTransport::GetLocalAddresses()
{
    std::vector<std::string> addresses;
    // Tested before GetLocalEndpoint, so a transport that does not listen answers at any time; one
    // that listens throws until it is started.
    if (!listenEndpoint)
    {
        return addresses;
    }
    // Holds the port actually bound, so a transport set up with port 0 reports the system's
    // choice.
    const boost::asio::ip::tcp::endpoint endpoint = GetLocalEndpoint();
    const std::string port = std::to_string(endpoint.port());
    const boost::asio::ip::address address = endpoint.address();
    const bool any = address.is_v4()
                         ? address.to_v4().is_unspecified()
                         : address.to_v6().is_unspecified() && address.to_v6().scope_id() == 0;
    if (!any)
    {
        addresses.push_back(address.to_string() + ":" + port);
        return addresses;
    }
    for (const auto& local : TcpTransportLocal::ListLocalAddresses())
    {
        addresses.push_back(local.to_string() + ":" + port);
    }
    return addresses;
}

void TcpTransport::SetCompressor(std::shared_ptr<TcpMessageCompressor> newCompressor)
{
    std::lock_guard guard(managerMutex);
    compressor = std::move(newCompressor);
}

void TcpTransport::ResolveAsync(const std::string& text, std::uint16_t port,
                                ResolveCompletion completion)
{
    const auto [host, hostPort] = ParseHostPort(text, port);
    // The result is dropped: the call is there to throw before StartResolve dereferences
    // ioContext, which is null until Start.
    TcpTransportLocal::Require(Manager(), __PRETTY_FUNCTION__);
    StartResolve(host, std::to_string(hostPort), std::move(completion));
}

// The task owns copies of host and port, so the caller's strings may go as soon as this returns.
// The completion is called later on a transport thread, and a long-running one holds up that
// thread's other work.
void TcpTransport::StartResolve(const std::string& host, const std::string& port,
                                TcpHostConfig::NameResolved completion)
{
    // The resolver is not safe to share between threads; the transport thread alone touches it.
    // A lookup posted after a stop never runs and goes with the I/O context.
    boost::asio::post(*ioContext, [resolver = resolver.get(), host, port,
                                   completion = std::move(completion)]() mutable {
        // address_configured leaves out address families the machine has no address for, so a host
        // without IPv6 is not given IPv6 endpoints it could not reach.
        resolver->async_resolve(host, port, boost::asio::ip::tcp::resolver::address_configured,
                                [completion = std::move(completion)](
                                    const boost::system::error_code& error,
                                    const boost::asio::ip::tcp::resolver::results_type& results) {
                                    // A failed lookup comes with empty results, so the completion
                                    // gets the error and an empty vector.
                                    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
                                    for (const auto& entry : results)
                                    {
                                        endpoints.push_back(entry.endpoint());
                                    }
                                    completion(error, std::move(endpoints));
                                });
    });
}

std::shared_ptr<TcpHost> TcpTransport::RegisterHost(const std::string& key,
                                                    const std::vector<std::string>& addresses,
                                                    const std::string& hostName)
{
    return TcpTransportLocal::Require(Manager(), __PRETTY_FUNCTION__)
        ->RegisterHost(key, addresses, hostName);
}

void TcpTransport::DeregisterHost(const std::string& key)
{
    TcpTransportLocal::Require(Manager(), __PRETTY_FUNCTION__)->DeregisterHost(key);
}

std::shared_ptr<TcpHost> TcpTransport::GetHost(const Poco::URI& address)
{
    return TcpTransportLocal::Require(Manager(), __PRETTY_FUNCTION__)->GetHost(address);
}

std::unique_ptr<std::vector<TcpHostInfo>> TcpTransport::GetHostsInfo()
{
    return TcpTransportLocal::Require(Manager(), __PRETTY_FUNCTION__)->GetHostsInfo();
}

TcpCompressionStatistics TcpTransport::GetCompressionStatistics() const
{
    std::shared_ptr<TcpMessageCompressor> current;
    {
        std::lock_guard guard(managerMutex);
        // The copy keeps the compressor alive while its counters are read, even if SetCompressor
        // replaces it meanwhile.
        current = compressor;
    }
    TcpCompressionStatistics statistics;
    if (!current)
    {
        // No compressor is set, so the configured flag is reported and the counters keep their
        // initial values.
        statistics.enabled = transportConfig->flag;
        return statistics;
    }
    // Each value is loaded on its own, so under traffic the figures may come from slightly
    // different moments. A sent body of 1000 bytes that shrinks to 300 adds 300 to
    // compressedBytesOut and 1000 to both uncompressedBytesOut and totalBytesOut; one that does
    // not shrink adds to totalBytesOut alone.
    statistics.enabled = current->enabled;
    statistics.compressedBytesIn = current->compressedBytesIn;
    statistics.compressedBytesOut = current->compressedBytesOut;
    statistics.uncompressedBytesIn = current->uncompressedBytesIn;
    statistics.uncompressedBytesOut = current->uncompressedBytesOut;
    statistics.totalBytesIn = current->totalBytesIn;
    statistics.totalBytesOut = current->totalBytesOut;
    return statistics;
}

// Start connects this and OnHostDisconnected to the manager's slots; the notices change no state
// here.
void TcpTransport::OnHostConnected(TcpHost*)
{}

void TcpTransport::OnHostDisconnected(TcpHost*)
{}
