#include "Actors/TcpTransport/HostTestDoubles.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Proxy/Utils.h"

#include <utility>

boost::asio::ip::tcp::endpoint Endpoint(const std::string& address, std::uint16_t port)
{
    return {boost::asio::ip::make_address(address), port};
}

FakeConnection::FakeConnection(RemoteTcpEndpoint remote, std::optional<TcpProxyConfig> proxy,
                               ConnectionOrigin origin)
    : remote(std::move(remote))
    , proxy(std::move(proxy))
    , origin(origin)
    , state(origin == ConnectionOrigin::Remote ? ConnectionState::Connected
                                               : ConnectionState::Initialized)
{}

void FakeConnection::SetCallbacks(const TcpConnectionCallbacks& newCallbacks)
{
    callbacks.OnConnected = newCallbacks.OnConnected;
    callbacks.OnDisconnected = newCallbacks.OnDisconnected;
    callbacks.OnMessageReceived = newCallbacks.OnMessageReceived;
    callbacks.OnSendCompleted = newCallbacks.OnSendCompleted;
}

void FakeConnection::Connect(std::int32_t, bool)
{
    state = ConnectionState::Connecting;
    if (failConnect)
    {
        Disconnect();
    }
    ++connects;
}

void FakeConnection::StartAccepted(std::shared_ptr<const TcpTransportConfig>,
                                   std::shared_ptr<TLSContext>)
{
    ++acceptedStarts;
}

void FakeConnection::Disconnect()
{
    ++disconnects;
    const bool wasOpen =
        state == ConnectionState::Connecting || state == ConnectionState::Connected;
    state = ConnectionState::Initialized;
    std::unique_ptr<TcpMessage> pending = std::move(inFlight);
    if (pending)
    {
        callbacks.OnSendCompleted(this, pending);
    }
    if (wasOpen)
    {
        callbacks.OnDisconnected(this);
    }
}

bool FakeConnection::IsConnected()
{
    return state == ConnectionState::Connected;
}

void FakeConnection::StartReading()
{
    ++reads;
}

void FakeConnection::SendMessage(std::unique_ptr<TcpMessage> message)
{
    if (state != ConnectionState::Connected)
    {
        callbacks.OnSendCompleted(this, message);
        return;
    }
    inFlight = std::move(message);
}

bool FakeConnection::AppendToPendingWrite(std::unique_ptr<TcpMessage>& message)
{
    if (!writePending || !inFlight || state != ConnectionState::Connected)
    {
        return false;
    }
    TcpMessage* last = inFlight.get();
    while (last->following)
    {
        last = last->following.get();
    }
    last->following = std::move(message);
    return true;
}

ConnectionState FakeConnection::GetState()
{
    return state;
}

TcpConnectionStatistics FakeConnection::GetStatistics()
{
    TcpConnectionStatistics statistics;
    statistics.origin = origin;
    statistics.state = state;
    statistics.remoteEndpoint = remote;
    statistics.messagesSent = written.size();
    return statistics;
}

void FakeConnection::Establish()
{
    state = ConnectionState::Connected;
    callbacks.OnConnected(this);
}

void FakeConnection::CompleteSend()
{
    if (!inFlight)
    {
        return;
    }
    // One entry a frame, those written with it included.
    for (std::unique_ptr<TcpMessage> frame = std::move(inFlight); frame;)
    {
        std::unique_ptr<TcpMessage> next = std::move(frame->following);
        written.push_back(std::move(frame));
        frame = std::move(next);
    }
    std::unique_ptr<TcpMessage> none;
    callbacks.OnSendCompleted(this, none);
}

void FakeConnection::Deliver(std::unique_ptr<TcpMessage> message)
{
    callbacks.OnMessageReceived(this, message);
}

bool FakeConnection::HasCallbacks()
{
    return callbacks.OnConnected.IsSet() || callbacks.OnDisconnected.IsSet() ||
           callbacks.OnMessageReceived.IsSet() || callbacks.OnSendCompleted.IsSet();
}

TcpHostConfig::ConnectionFactory FakeConnectionFactory::Function()
{
    return [this](boost::asio::io_context&, RemoteTcpEndpoint remote,
                  std::optional<TcpProxyConfig> proxy, TcpMessageFactory&,
                  std::shared_ptr<TLSContext>, std::shared_ptr<const TcpTransportConfig>) {
        auto connection = std::make_shared<FakeConnection>(std::move(remote), std::move(proxy),
                                                           ConnectionOrigin::Local);
        connection->failConnect = failConnects;
        std::lock_guard guard(mutex);
        made.push_back(connection);
        return std::shared_ptr<TcpConnectionBase>(connection);
    };
}

std::vector<std::shared_ptr<FakeConnection>> FakeConnectionFactory::Made()
{
    std::lock_guard guard(mutex);
    return made;
}

std::shared_ptr<FakeConnection> FakeConnectionFactory::Last()
{
    std::lock_guard guard(mutex);
    return made.empty() ? nullptr : made.back();
}

std::shared_ptr<FakeConnection> FakeConnectionFactory::LastConnecting(std::size_t count)
{
    std::lock_guard guard(mutex);
    if (made.size() < count || made.back()->connects == 0)
    {
        return nullptr;
    }
    return made.back();
}

void FakeProxyResolver::ResolveAsync(const std::string& url,
                                     const std::shared_ptr<ProxyObserverBase>& observer)
{
    table->resolved.push_back(url);
    table->observer = observer;
}

void FakeProxyResolver::ResolveAsync(const boost::asio::ip::tcp::endpoint& endpoint,
                                     const std::shared_ptr<ProxyObserverBase>& observer)
{
    ResolveAsync(EndpointToString(endpoint), observer);
}

bool FakeProxyResolver::HasMoreProxies(const std::string& url)
{
    const auto found = table->proxies.find(url);
    return found != table->proxies.end() && !found->second.empty();
}

TcpProxyConfig FakeProxyResolver::GetNextProxy(const std::string& url)
{
    const auto found = table->proxies.find(url);
    if (found == table->proxies.end() || found->second.empty())
    {
        return TcpProxyConfig();
    }
    const auto& list = found->second;
    std::size_t& next = table->next[url];
    const TcpProxyConfig proxy = list[next % list.size()];
    ++next;
    return proxy;
}

HostRig::HostRig()
{
    config.ioContext = &context;
    config.messageFactory = &messageFactory;
    config.tlsContextFactory = &tls;
    config.transportConfig = std::make_shared<TcpTransportConfig>();
    config.proxyResolverFactory = [table = proxies](const std::string&, const std::string&) {
        return std::make_unique<FakeProxyResolver>(table);
    };
    config.connectionFactory = factory->Function();
    config.nameResolver = [pending = lookups](const std::string& host, const std::string& port,
                                              TcpHostConfig::NameResolved answer) {
        pending->lookups.push_back({host, port, std::move(answer)});
    };
    config.reconnectInterval = std::chrono::milliseconds(1);
}

HostRig::~HostRig()
{
    for (const std::weak_ptr<TcpHost>& weak : made)
    {
        if (const std::shared_ptr<TcpHost> host = weak.lock())
        {
            host->Stop();
        }
    }
}

std::shared_ptr<TcpHost> HostRig::MakeHost(const std::string& name, bool byName)
{
    auto host = std::make_shared<TcpHost>(config, name);
    made.push_back(host);
    host->byName = byName;
    host->connectedSlot.Set([this](TcpHost*) { ++connectedFired; });
    host->disconnectedSlot.Set([this](TcpHost*) { ++disconnectedFired; });
    host->messageSlot.Set([this](const RemoteTcpEndpoint&, std::unique_ptr<TcpMessage>& message) {
        received.push_back(std::move(message));
    });
    return host;
}

void HostRig::RunTicks()
{
    context.restart();
    context.run();
}

std::string InvalidStateTextOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const InvalidStateException& error)
    {
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper ? wrapper->GetWhat() : "unwrapped";
    }
    return "";
}
