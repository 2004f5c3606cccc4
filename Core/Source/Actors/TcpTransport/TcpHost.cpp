/*
 * Keeps one peer reachable over several possible TCP paths and sends its queued messages over one
 * of them, the active path. Connections report back through callbacks: the first to connect
 * becomes active and drains the queue, and losing it moves the traffic to another connected path
 * or starts a reconnect countdown. A timer, the DNS answers and the proxy observer feed the same
 * path table, which the mutex protects, while generation counters discard answers that come too
 * late. The mutex is taken again by methods that already hold it, so it has to be recursive. The
 * host must be owned by a shared_ptr before it connects, since callbacks and timers take shared or
 * weak references to it.
 */
#include "Actors/TcpTransport/TcpHost.h"

#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Actors/TcpTransport/TcpActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Proxy/ProxyObserver.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"

#include <Poco/URI.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace TcpHostLocal {

// Counts timer ticks, not connection attempts: with 30, ticks 1 to 29 try to connect again and
// tick 30 gives up.
constexpr int reconnectPasses = 30;

// Cuts the name at its first separator, so "db-01.local" gives "db". A name without a separator is
// returned whole, as find_first_of then yields npos.
std::string ShortName(const std::string& name)
{
    return name.substr(0, name.find_first_of("-._"));
}

} // namespace TcpHostLocal

// The base class reads namePrefix before the parameter is moved from; every later initializer must
// go through this->config, because the parameter of the same name is empty by then.
TcpHost::TcpHost(TcpHostConfig config, std::string name)
    : Logger(config.namePrefix + ".Host")
    , config(std::move(config))
    , name(std::move(name))
    , proxyResolver(this->config.proxyResolverFactory(TcpHostLocal::ShortName(this->name),
                                                      this->config.proxySetting))
    , proxyObserver(std::make_shared<ProxyObserver>(proxyResolver->GetName()))
    , dnsResolver(*this->config.ioContext)
{}

TcpHost::~TcpHost()
{
    // NextProxy and AwaitsProxy take a null resolver as "connect directly", so calls that still
    // reach them during the teardown stay valid.
    proxyResolver.reset();
    if (StopInternal())
    {
        disconnectedSlot(this);
    }
    std::lock_guard guard(mutex);
    while (!sendQueue.IsEmpty())
    {
        sendQueue.PopFront();
    }
}

bool TcpHost::IsPlaceholder(const boost::asio::ip::tcp::endpoint& endpoint)
{
    return endpoint.address().is_v4() && endpoint.address().to_v4().to_uint() == 0 &&
           endpoint.port() == 0;
}

// Gives the "host:port" text used for proxy lookups and connection targets. A real address wins;
// otherwise the host's name is used, with the default port added only if it has no colon. With
// default port 8091, "node1" becomes "node1:8091", while "node1:9000" stays as it is.
std::string TcpHost::FormatTarget(const RemoteTcpEndpoint& endpoint) const
{
    if (!IsPlaceholder(endpoint.endpoint))
    {
        return EndpointToString(endpoint.endpoint);
    }
    if (name.find(':') != std::string::npos)
    {
        return name;
    }
    return name + ":" + std::to_string(config.defaultPort);
}

TcpProxyConfig TcpHost::NextProxy(const std::string& target)
{
    // After the last proxy of the target's list the first comes again; a target without a list
    // connects directly.
    return proxyResolver ? proxyResolver->GetNextProxy(target) : TcpProxyConfig();
}

bool TcpHost::AwaitsProxy(const std::string& target)
{
    // Going direct before the answer is in would go around a proxy the machine prescribes.
    return proxyResolver && proxyResolver->AwaitsFirstAnswer(target);
}

void TcpHost::Start()
{
    // With an override in place no observer reports are subscribed to. The observer is started
    // before the mutex is taken, as its reports take that mutex themselves.
    if (!proxyResolver->HasOverride())
    {
        proxyObserver->Start(
            [this](const boost::asio::ip::tcp::endpoint& endpoint) { OnProxyResolved(endpoint); });
    }
    std::lock_guard guard(mutex);
    if (started)
    {
        return;
    }
    started = true;
    // A countdown already running is kept, so its remaining passes are not renewed.
    if (reconnectCountdown == 0)
    {
        BeginCountdown();
    }
    ConnectPaths();
}

void TcpHost::Stop()
{
    if (StopInternal())
    {
        disconnectedSlot(this);
    }
}

void TcpHost::StopProxyObserver()
{
    // Outside the mutex: the observer's thread takes it in OnProxyResolved.
    proxyObserver->Stop();
}

// Returns whether the owner has to be told of a disconnect: true if there was an active path or a
// reconnect still going on, false for a host not started. The caller raises the slot after the
// mutex is released. Messages still queued are kept and go out if the host is started again and
// connects.
bool TcpHost::StopInternal()
{
    StopProxyObserver();
    std::lock_guard guard(mutex);
    if (!started)
    {
        return false;
    }
    // Both are read before the lines below clear the state they depend on.
    const bool hadActive = activePath != nullptr;
    const bool wasReconnecting = reconnectCountdown > 0;
    reconnectCountdown = 0;
    DestroyReconnectTimer();
    // A DNS answer still under way now carries an old number, and OnNameResolved ignores it.
    ++lookupGeneration;
    CloseAllPaths();
    started = false;
    return hadActive || wasReconnecting;
}

// Closes each connection but keeps the paths this host opened itself, emptied, so that a later
// start can connect them again. Paths of accepted connections are erased, since only the peer can
// open those anew. The mutex must be held.
void TcpHost::CloseAllPaths()
{
    activePath = nullptr;
    sending = false;
    Connections closed;
    // Iterates over a copy because the loop changes the table; the copy also shares ownership of
    // the connections while they are being closed.
    for (auto& [key, path] : PathTable(paths))
    {
        if (!path.connection)
        {
            continue;
        }
        // Detached before Disconnect, so that the closing does not come back through
        // OnDisconnected and start reconnecting.
        DetachCallbacks(*path.connection);
        path.connection->Disconnect();
        CutCallsOf(path.connection.get());
        closed.push_back(path.connection);
        if (path.connection->GetOrigin() == ConnectionOrigin::Local)
        {
            paths[key] = Path{};
        }
        else
        {
            paths.erase(key);
        }
    }
}

// Unlike CloseAllPaths alone, this forgets the addresses too. The new lookup generation keeps a
// pending DNS answer from filling the table again.
void TcpHost::ClearPaths()
{
    std::lock_guard guard(mutex);
    CloseAllPaths();
    ++lookupGeneration;
    paths.clear();
}

// Makes the table match the given list: stale paths go first, new ones are added, then the active
// path is chosen among what is left. Only after that are the proxies asked for and the unconnected
// paths tried. Before the host is started the table is still updated, but ConnectPaths does
// nothing.
void TcpHost::UpdateEndpoints(const std::vector<RemoteTcpEndpoint>& endpoints)
{
    std::lock_guard guard(mutex);
    // The dropped connections live until the active path is chosen again: it may be one of them.
    Connections dropped;
    DeregisterStaleEndpoints(endpoints, dropped);
    RegisterNewEndpoints(endpoints);
    SetActivePath(FirstConnectedPath());
    RefreshPaths();
    LogEndpoints();
    ConnectPaths();
}

void TcpHost::DeregisterStaleEndpoints(const std::vector<RemoteTcpEndpoint>& endpoints,
                                       Connections& dropped)
{
    // The loop runs over a copy, so path stays valid after its key is erased from the real table.
    for (const auto& [key, path] : PathTable(paths))
    {
        if (std::find(endpoints.begin(), endpoints.end(), key) != endpoints.end())
        {
            continue;
        }
        LogAt(LogLevel::Debug, "Deregistering stale endpoint ", EndpointToString(key.endpoint));
        paths.erase(key);
        if (path.connection)
        {
            DropConnection(path.connection, dropped);
        }
    }
}

void TcpHost::RegisterNewEndpoints(const std::vector<RemoteTcpEndpoint>& endpoints)
{
    for (const RemoteTcpEndpoint& endpoint : endpoints)
    {
        if (paths.contains(endpoint))
        {
            continue;
        }
        LogAt(LogLevel::Debug, "Registering new endpoint ", endpoint.name);
        paths.emplace(endpoint, Path{});
    }
}

// Closes a connection without any report reaching this host. It does not touch activePath: a
// caller that drops the active connection must choose another. The connection is handed to
// dropped, so its memory stays valid until the caller has finished comparing pointers.
void TcpHost::DropConnection(const std::shared_ptr<TcpConnectionBase>& connection,
                             Connections& dropped)
{
    if (connection.get() == activePath)
    {
        // With the callbacks detached no completion will arrive for the write under way; left set,
        // the flag would block SendNext for good.
        sending = false;
    }
    DetachCallbacks(*connection);
    connection->Disconnect();
    CutCallsOf(connection.get());
    dropped.push_back(connection);
}

void TcpHost::LogEndpoints()
{
    if (!IsEnabled(LogLevel::Debug))
    {
        return;
    }
    Log(LogLevel::Debug, "Remote Host ", name, " registered on endpoints:");
    for (const auto& [key, path] : paths)
    {
        Log(LogLevel::Debug, "    ", IsPlaceholder(key.endpoint) ? name : key.name);
    }
}

// Starts a full series of passes. A nonzero reconnectCountdown means that a series is running, and
// callers check it so as not to start a second one. The timer is armed before the lookups are
// requested, so the first tick does not depend on them.
void TcpHost::BeginCountdown()
{
    ArmReconnectTimer();
    reconnectCountdown = TcpHostLocal::reconnectPasses;
    RefreshPaths();
}

// Asks for proxies ahead of the connection attempts. A host addressed by name must first find its
// addresses, so it rebuilds its paths instead.
void TcpHost::RefreshPaths()
{
    if (byName)
    {
        RefreshByName();
        return;
    }
    for (const auto& [key, path] : paths)
    {
        proxyResolver->ResolveAsync(key.endpoint, proxyObserver);
    }
}

// Reduces the table to the active path and the placeholder, then starts a new lookup. The
// placeholder allows a connection through a proxy even when the name cannot be resolved locally.
void TcpHost::RefreshByName()
{
    // A path that the refresh drops must not keep a connection open and unread; only the active
    // connection, which still carries the traffic, keeps its path.
    Connections dropped;
    for (const auto& [key, path] : PathTable(paths))
    {
        if (path.connection && path.connection.get() == activePath)
        {
            continue;
        }
        paths.erase(key);
        if (path.connection)
        {
            DropConnection(path.connection, dropped);
        }
    }
    const RemoteTcpEndpoint placeholder;
    // try_emplace leaves an existing placeholder path alone, which matters when it is the active
    // one.
    paths.try_emplace(placeholder);
    const std::string target = FormatTarget(placeholder);
    proxyResolver->ResolveAsync(target, proxyObserver);

    // The lookup runs on the I/O context: neither the caller nor the I/O thread waits for DNS,
    // and the addresses become paths when the answer comes.
    const std::uint64_t generation = ++lookupGeneration;
    // Holds the host weakly: a slow lookup neither keeps it alive nor reaches it after its end.
    auto completion = [weak = weak_from_this(), generation,
                       target](const boost::system::error_code& error,
                               std::vector<boost::asio::ip::tcp::endpoint> endpoints) {
        if (auto self = weak.lock())
        {
            self->OnNameResolved(generation, target, error, endpoints);
        }
    };
    std::string host;
    std::string port;
    try
    {
        // The scheme is there only so that the URI parser splits the target: "node1:8091" gives
        // host "node1" and port 8091.
        const Poco::URI uri("https://" + target);
        host = uri.getHost();
        port = std::to_string(uri.getPort());
    }
    catch (const std::exception& error)
    {
        LogAt(LogLevel::Warning, "Cannot resolve the host name of ", target, ": ", error.what());
        return;
    }
    // A configured resolver replaces the DNS lookup but answers through the same completion, so
    // the generation check holds for both.
    if (config.nameResolver)
    {
        config.nameResolver(host, port, std::move(completion));
        return;
    }
    // address_configured limits the results to address families this machine has a non-loopback
    // address for.
    dnsResolver.async_resolve(
        host, port, boost::asio::ip::tcp::resolver::address_configured,
        [completion = std::move(completion)](const boost::system::error_code& error,
                                             boost::asio::ip::tcp::resolver::results_type results) {
            std::vector<boost::asio::ip::tcp::endpoint> endpoints;
            for (const auto& entry : results)
            {
                endpoints.push_back(entry.endpoint());
            }
            completion(error, std::move(endpoints));
        });
}

// Turns the addresses of a lookup into paths and connects them. A failed lookup leaves the table
// as it is; the placeholder and a later refresh remain as ways to connect.
void TcpHost::OnNameResolved(std::uint64_t generation, const std::string& target,
                             const boost::system::error_code& error,
                             const std::vector<boost::asio::ip::tcp::endpoint>& endpoints)
{
    ExecuteGuarded(
        [&] {
            std::lock_guard guard(mutex);
            if (generation != lookupGeneration || !byName)
            {
                return;
            }
            if (error)
            {
                LogAt(LogLevel::Warning, "Failed to resolve ", target, ": ", error.message());
                return;
            }
            for (const boost::asio::ip::tcp::endpoint& endpoint : endpoints)
            {
                // An address that is already known, or that comes twice in the answer, keeps its
                // present path and connection.
                paths.try_emplace(RemoteTcpEndpoint{"", endpoint});
                if (EndpointToString(endpoint) != target)
                {
                    proxyResolver->ResolveAsync(endpoint, proxyObserver);
                }
            }
            ConnectPaths();
        },
        [this](const std::string& report) {
            LogAt(LogLevel::Error, "Failed to connect to the addresses of ", name, ": ", report);
        },
        ExceptionDetails::Level::Detailed);
}

// Tries every path that has no connection, in parallel rather than one after another; OnConnected
// makes the first to succeed the active one. A path whose proxies are not known yet is only marked
// as waiting. Repeated calls do no harm, since a path with an attempt under way already holds its
// connection.
void TcpHost::ConnectPaths()
{
    if (!started)
    {
        return;
    }
    std::vector<RemoteTcpEndpoint> keys;
    for (const auto& [key, path] : paths)
    {
        if (!path.connection)
        {
            keys.push_back(key);
        }
    }
    // A connect attempt may report at once and change the table.
    for (const RemoteTcpEndpoint& key : keys)
    {
        // Looked up again for each key, as an earlier attempt in this loop may have removed the
        // path or given it a connection.
        const auto found = paths.find(key);
        if (found == paths.end() || found->second.connection)
        {
            continue;
        }
        const std::string target = FormatTarget(found->first);
        if (AwaitsProxy(target))
        {
            // The observer's report connects it; a tick looks again should the report come
            // before the answer can be taken in.
            if (!found->second.awaitingProxy)
            {
                LogAt(LogLevel::Debug, "Waiting for the proxies of ", target, " before connecting");
            }
            found->second.awaitingProxy = true;
            continue;
        }
        ConnectPath(found->first, NextProxy(target), EndpointType::Unspecified);
    }
}

void TcpHost::ConnectPath(const RemoteTcpEndpoint& key, const TcpProxyConfig& proxy,
                          EndpointType type)
{
    if (!started)
    {
        return;
    }
    // Without an address only a proxy can take the name and reach the peer, so the placeholder is
    // skipped until there is one.
    if (IsPlaceholder(key.endpoint) && proxy.host.empty())
    {
        LogAt(LogLevel::Trace, "Cannot connect by hostname (", name, ") without a proxy");
        return;
    }
    // Copied because key may refer to an entry of the table, which the steps below can change.
    const RemoteTcpEndpoint pathKey = key;
    ConnectionData data = MakeConnection(pathKey, proxy, type);
    Path& path = paths[pathKey];
    Connections dropped;
    if (path.connection && path.connection != data.connection)
    {
        DropConnection(path.connection, dropped);
    }
    path = Path{data.connection, data.type};
    // The path is stored and the callbacks are set before Connect: a report that comes at once
    // must find its connection in the table, or it is ignored.
    SetConnectionCallbacks(*data.connection);
    data.connection->Connect(0, false);
}

TcpHost::ConnectionData TcpHost::MakeConnection(const RemoteTcpEndpoint& endpoint,
                                                const TcpProxyConfig& proxy, EndpointType type)
{
    RemoteTcpEndpoint target = endpoint;
    std::optional<TcpProxyConfig> proxyConfig;
    EndpointType resultType = EndpointType::Address;
    if (!proxy.host.empty())
    {
        if (proxy.type != TcpProxyType::Http)
        {
            THROW_EXCEPTION(AssertionFailedException("Unsupported tcp proxy scheme"));
        }
        if (type == EndpointType::Address || endpoint.name.empty())
        {
            target.name = FormatTarget(endpoint);
        }
        else
        {
            resultType = EndpointType::Hostname;
        }
        proxyConfig = proxy;
    }
    else
    {
        target.name = FormatTarget(endpoint);
    }
    std::shared_ptr<TLSContext> tlsContext = config.tlsContextFactory->CreateClientCtx(target.name);
    std::shared_ptr<TcpConnectionBase> connection = config.connectionFactory(
        *config.ioContext, std::move(target), std::move(proxyConfig), *config.messageFactory,
        std::move(tlsContext), config.transportConfig);
    return ConnectionData{std::move(connection), resultType};
}

// Takes the first connected path in table order, with no ranking by speed or load.
// AcceptConnection passes its new connection as except, because that one already counts as
// connected before its handshake.
TcpConnectionBase* TcpHost::FirstConnectedPath(const TcpConnectionBase* except)
{
    for (const auto& [key, path] : paths)
    {
        if (path.connection && path.connection.get() != except && path.connection->IsConnected())
        {
            return path.connection.get();
        }
    }
    return nullptr;
}

// Returns the end iterator for a connection that no longer has a path; the report handlers use
// this to ignore late reports.
TcpHost::PathTable::iterator TcpHost::FindPathOf(const TcpConnectionBase* connection)
{
    return std::find_if(paths.begin(), paths.end(), [connection](const auto& entry) {
        return entry.second.connection.get() == connection;
    });
}

// The one place where the traffic moves to another connection. A new connection ends the countdown
// and sends what waited; null starts a countdown unless one is running, and tries the paths at
// once. Passing the present value does nothing, so null on a host that never had a path starts no
// reconnecting.
void TcpHost::SetActivePath(TcpConnectionBase* connection)
{
    if (connection == activePath)
    {
        return;
    }
    if (!connection)
    {
        activePath = nullptr;
        LogAt(LogLevel::Debug, "Lost all paths to ", name, ", trying to reconnect...");
        if (reconnectCountdown == 0)
        {
            BeginCountdown();
        }
        ConnectPaths();
        return;
    }
    activePath = connection;
    reconnectCountdown = 0;
    DestroyReconnectTimer();
    LogAt(LogLevel::Debug, "The active path for ", name,
          " changed to: ", connection->GetDescription());
    SendNext();
}

void TcpHost::ArmReconnectTimer()
{
    reconnectTimer = std::make_unique<boost::asio::steady_timer>(*config.ioContext);
    // Destroying a timer cancels its wait, but a handler already queued with success still runs.
    // Its old number lets OnReconnectTick tell it from the current timer.
    const std::uint64_t generation = ++timerGeneration;
    reconnectTimer->expires_after(config.reconnectInterval);
    reconnectTimer->async_wait(
        [weak = weak_from_this(), generation](const boost::system::error_code& error) {
            if (error)
            {
                return;
            }
            if (auto self = weak.lock())
            {
                self->OnReconnectTimer(generation);
            }
        });
}

void TcpHost::DestroyReconnectTimer()
{
    reconnectTimer.reset();
    ++timerGeneration;
}

// Raises the disconnected slot only after OnReconnectTick has released the mutex, so the owner's
// handler does not run under it. A tick that throws counts as not having given up.
void TcpHost::OnReconnectTimer(std::uint64_t generation)
{
    // Runs on the I/O thread: an exception left here would end its loop and the process.
    const bool gaveUp =
        ExecuteGuarded([&] { return OnReconnectTick(generation); },
                       [this](const std::string& report) {
                           LogAt(LogLevel::Error, "Reconnecting to ", name, " failed: ", report);
                           return false;
                       },
                       ExceptionDetails::Level::Detailed);
    if (gaveUp)
    {
        disconnectedSlot(this);
    }
}

// Returns true only when the passes are used up with no active path. Ticks of a stopped host, a
// replaced timer or a finished countdown change nothing.
bool TcpHost::OnReconnectTick(std::uint64_t generation)
{
    std::lock_guard guard(mutex);
    if (!started || generation != timerGeneration || reconnectCountdown <= 0)
    {
        return false;
    }
    if (--reconnectCountdown > 0)
    {
        // Armed first, so that a failing attempt does not end the countdown.
        ArmReconnectTimer();
        ConnectPaths();
        return false;
    }
    reconnectTimer.reset();
    if (activePath)
    {
        return false;
    }
    // Giving up discards the waiting messages. The countdown is now 0, so the next Send starts a
    // fresh series.
    while (!sendQueue.IsEmpty())
    {
        sendQueue.PopFront();
    }
    return true;
}

// Tries at once instead of waiting for the next tick. A running countdown goes on with the passes
// it has left.
void TcpHost::Reconnect()
{
    std::lock_guard guard(mutex);
    if (!started || activePath)
    {
        return;
    }
    if (reconnectCountdown == 0)
    {
        BeginCountdown();
    }
    ConnectPaths();
}

// Compresses and prepares the message before taking the mutex, so that this work does not hold up
// the I/O thread. The message then joins a write not yet begun, goes into the queue, or, without a
// path, also starts reconnecting. On a stopped host it is only queued.
void TcpHost::Send(std::unique_ptr<TcpMessage> message)
{
    if (config.compressor)
    {
        config.compressor->Compress(*message);
    }
    message->PrepareToSend();
    std::lock_guard guard(mutex);
    // Joining the pending write is allowed only with an empty queue; otherwise this message would
    // overtake those already waiting.
    if (started && activePath && sending && sendQueue.IsEmpty())
    {
        // The write handed over last may not have begun: the I/O thread takes it up after what
        // it is doing, and this frame goes with it instead of waiting for its end.
        TrackCall(*message);
        if (activePath->AppendToPendingWrite(message))
        {
            return;
        }
        // The message goes into the queue instead, and SendNext tracks it when it is really handed
        // over.
        UntrackCall(*message);
    }
    sendQueue.PushBack(std::move(message));
    if (!started)
    {
        return;
    }
    if (activePath)
    {
        SendNext();
        return;
    }
    if (reconnectCountdown == 0)
    {
        BeginCountdown();
    }
    ConnectPaths();
}

// Hands over one write at a time, with sending as the gate, and chains the queued messages through
// their following pointers. OnSendCompleted opens the gate and calls this again until the queue is
// empty.
void TcpHost::SendNext()
{
    if (sendQueue.IsEmpty() || sending || !activePath)
    {
        return;
    }
    // What waits goes out in one write: each write of a TLS stream
    // costs a record and a system call (and on loopback the receiver's side of the network
    // stack too), far more than the frames of a call and its answer do.
    std::unique_ptr<TcpMessage> message = sendQueue.PopFront();
    std::vector<std::shared_ptr<TcpCallTicket>> tickets;
    TcpMessage* last = message.get();
    std::uint64_t bytes = last->GetHeaderSize() + last->bodyLength;
    for (std::size_t frames = 1;; ++frames)
    {
        // Before the write: an answer may be read before the write's completion is reported.
        TrackCall(*last);
        if (last->callTicket)
        {
            tickets.push_back(last->callTicket);
        }
        // The size is checked before a frame is added, so a batch may exceed the limit by its last
        // frame. Were the limit 100 bytes, three frames of 60 would go out as two (120 bytes) and
        // then one.
        if (sendQueue.IsEmpty() || bytes >= MaxWriteBatchBytes || frames >= MaxWriteBatchFrames)
        {
            break;
        }
        last->following = sendQueue.PopFront();
        last = last->following.get();
        bytes += last->GetHeaderSize() + last->bodyLength;
    }
    // Set before the call, so that a completion reported during SendMessage can clear it and is
    // not overwritten afterwards.
    sending = true;
    try
    {
        activePath->SendMessage(std::move(message));
    }
    catch (const std::exception& error)
    {
        // The message has been moved away by now, which is why the tickets were collected
        // beforehand.
        for (const auto& ticket : tickets)
        {
            unansweredCalls.erase(ticket->answerKey);
        }
        sending = false;
        LogAt(LogLevel::Error, "Failed to send a message to ", name, ": ", error.what());
    }
}

// An empty message means that the write succeeded and the next may start. A message handed back
// was not sent: it returns to the queue and waits there for the next occasion to send, such as a
// new active path.
void TcpHost::OnSendCompleted(TcpConnectionBase* connection, std::unique_ptr<TcpMessage>& message)
{
    std::lock_guard guard(mutex);
    if (FindPathOf(connection) == paths.end())
    {
        return;
    }
    sending = false;
    if (message)
    {
        // Back to the front in their order, the frames that followed it too.
        std::vector<std::unique_ptr<TcpMessage>> frames;
        for (std::unique_ptr<TcpMessage> frame = std::move(message); frame;)
        {
            std::unique_ptr<TcpMessage> next = std::move(frame->following);
            // Untracked so that the closing connection does not report as lost a call that is
            // about to be sent again.
            UntrackCall(*frame);
            frames.push_back(std::move(frame));
            frame = std::move(next);
        }
        // Pushed in reverse: if A, B and C come back while D waits, pushing C, B, A to the front
        // gives A, B, C, D.
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        {
            sendQueue.PushFront(std::move(*it));
        }
        return;
    }
    SendNext();
}

// Ties a call to the connection that carries it, so activePath must already be the one used for
// the write. Messages without a ticket expect no answer to watch for.
void TcpHost::TrackCall(const TcpMessage& message)
{
    if (message.callTicket)
    {
        unansweredCalls.insert_or_assign(message.callTicket->answerKey,
                                         UnansweredCall{activePath, message.callTicket});
    }
}

void TcpHost::UntrackCall(const TcpMessage& message)
{
    if (!message.callTicket)
    {
        return;
    }
    const auto found = unansweredCalls.find(message.callTicket->answerKey);
    // The ticket is compared as well as the key, so that an entry another call has since stored
    // under the same key stays.
    if (found != unansweredCalls.end() && found->second.ticket == message.callTicket)
    {
        unansweredCalls.erase(found);
    }
}

// An answered call leaves the table and gets no notice if the connection closes later. A key that
// is not in the table is ignored.
void TcpHost::OnAnswerReceived(const std::string& answerKey)
{
    std::lock_guard guard(mutex);
    unansweredCalls.erase(answerKey);
}

std::shared_ptr<TcpActorRef> TcpHost::FindSender(const std::string& senderPath)
{
    // The sender table has a lock of its own, so looking up a sender does not wait for the host's
    // mutex.
    std::lock_guard guard(sendersLock);
    const auto found = senders.find(senderPath);
    return found == senders.end() ? nullptr : found->second;
}

void TcpHost::KeepSender(const std::string& senderPath, std::shared_ptr<TcpActorRef> sender)
{
    std::unordered_map<std::string, std::shared_ptr<TcpActorRef>> dropped;
    {
        std::lock_guard guard(sendersLock);
        // Replacing the sender of a known path does not grow the table, so a full table is emptied
        // only for a new path.
        if (senders.size() >= MaxKeptSenders && !senders.contains(senderPath))
        {
            // A peer that sends from ever new paths cannot grow the table: it starts again.
            dropped.swap(senders);
        }
        senders.insert_or_assign(senderPath, std::move(sender));
    }
    // Released outside the lock.
}

// Takes the calls still unanswered on this connection out of the table and tells each that its
// answer will not come over it. The pointer is only compared, never followed. An entry is removed
// as it is collected, so a second cut of the same connection finds nothing.
void TcpHost::CutCallsOf(const TcpConnectionBase* connection)
{
    std::vector<std::shared_ptr<TcpCallTicket>> cut;
    for (auto it = unansweredCalls.begin(); it != unansweredCalls.end();)
    {
        if (it->second.connection == connection)
        {
            cut.push_back(std::move(it->second.ticket));
            it = unansweredCalls.erase(it);
        }
        else
        {
            ++it;
        }
    }
    if (cut.empty())
    {
        return;
    }
    LogAt(LogLevel::Debug, cut.size(), " calls to ", name,
          " lost their connection before their answers came");
    // Posted: the notices reach actors, and this runs with the host's mutex held.
    auto notify = [cut = std::move(cut)] {
        for (const auto& ticket : cut)
        {
            ExecuteSafe([&] { ticket->OnConnectionLost(); });
        }
    };
    if (config.ioContext)
    {
        boost::asio::post(*config.ioContext, std::move(notify));
    }
    else
    {
        notify();
    }
}

// Decompresses and delivers without holding the mutex, so a slow receiver does not block senders.
// The mutex is taken only to copy the remote name.
void TcpHost::OnMessageReceived(TcpConnectionBase* connection, std::unique_ptr<TcpMessage>& message)
{
    if (!message)
    {
        return;
    }
    // Without a compressor a compressed body cannot be read either.
    const bool readable =
        config.compressor ? config.compressor->Decompress(*message) : message->numericOption == 0;
    if (!readable)
    {
        // The peer gets the frame wrong: counted like any refused frame, never handed on.
        FrameErrorCounters::Count(FrameError::InvalidCompressedBody);
        WithDisconnectedSlotDeferred([connection] { connection->Disconnect(); });
        return;
    }
    RemoteTcpEndpoint remote;
    {
        std::lock_guard guard(mutex);
        remote = connection->GetRemoteName();
    }
    messageSlot(remote, message);
}

// Only the first connection becomes active and raises connectedSlot; later ones are read too and
// stand ready should the active one fail. The queue is already being sent when the slot is called,
// and the slot runs with the mutex held.
void TcpHost::OnConnected(TcpConnectionBase* connection)
{
    std::lock_guard guard(mutex);
    if (FindPathOf(connection) == paths.end() || !connection->IsConnected())
    {
        return;
    }
    if (!activePath)
    {
        SetActivePath(connection);
        connectedSlot(this);
    }
    connection->StartReading();
    LogAt(LogLevel::Debug, "TCP connection established: ", connection->GetDescription());
}

// Works in three steps: it updates the table under the mutex, raises the slot without it, then
// takes it again to retry by address. The slot is raised here only when an accepted connection was
// the last one left; for connections this host opened, the end of the countdown reports the loss.
void TcpHost::OnDisconnected(TcpConnectionBase* connection)
{
    std::optional<RemoteTcpEndpoint> closedKey;
    std::shared_ptr<TcpConnectionBase> keep;
    bool lostLastPeer = false;
    {
        std::lock_guard guard(mutex);
        const ConnectionOrigin origin = connection->GetOrigin();
        const auto found = FindPathOf(connection);
        if (found != paths.end() && !connection->IsConnected())
        {
            closedKey = found->first;
            // The path may be removed; the connection is still reporting.
            keep = found->second.connection;
            OnConnectionClosed(*connection, *closedKey, origin);
        }
        lostLastPeer = origin != ConnectionOrigin::Local && GetInfo().connections.empty();
        if (lostLastPeer && deferDisconnectedSlot)
        {
            // Only noted here, as the code that set the deferral is still running and the slot
            // must wait for it.
            disconnectedSlotDeferred = true;
            lostLastPeer = false;
        }
    }
    if (lostLastPeer)
    {
        disconnectedSlot(this);
    }
    if (closedKey)
    {
        std::lock_guard guard(mutex);
        // The table may have changed while the mutex was free, so the path is looked up again by
        // its key.
        RetryByAddress(*closedKey);
    }
}

void TcpHost::OnConnectionClosed(TcpConnectionBase& connection, const RemoteTcpEndpoint& key,
                                 ConnectionOrigin origin)
{
    const bool wasActive = &connection == activePath;
    if (sending && wasActive)
    {
        // The write under way ended with its connection; the next active path must be able to
        // send.
        sending = false;
    }
    DetachCallbacks(connection);
    CutCallsOf(&connection);
    LogAt(LogLevel::Debug, "TCP connection closed: ", connection.GetDescription());
    if (origin == ConnectionOrigin::Local)
    {
        // Only the connection is cleared: the path keeps its type, from which RetryByAddress
        // learns that the failed attempt used the name.
        paths[key].connection.reset();
    }
    else
    {
        paths.erase(key);
    }
    if (wasActive)
    {
        SetActivePath(FirstConnectedPath());
    }
}

// Gives a path whose proxy attempt by name failed one attempt by address without waiting for the
// next tick. That attempt is marked Address, so its failure does not lead here again. If the path
// has been connected in the meantime, nothing happens.
void TcpHost::RetryByAddress(const RemoteTcpEndpoint& key)
{
    const auto found = paths.find(key);
    if (found == paths.end() || found->second.connection ||
        found->second.type != EndpointType::Hostname)
    {
        return;
    }
    const RemoteTcpEndpoint pathKey = found->first;
    ConnectPath(pathKey, NextProxy(FormatTarget(pathKey)), EndpointType::Address);
}

// Takes in a connection the peer opened and starts its server side. One from a remote endpoint
// that already has a path replaces the connection there, even the active one.
void TcpHost::AcceptConnection(std::shared_ptr<TcpConnectionBase> connection)
{
    std::lock_guard guard(mutex);
    SetConnectionCallbacks(*connection);
    if (!connection->IsConnected())
    {
        // Nothing holds it: it must neither stay open unread nor keep this host alive.
        DetachCallbacks(*connection);
        connection->Disconnect();
        return;
    }
    const RemoteTcpEndpoint key = connection->GetRemoteName();
    Path& path = paths[key];
    Connections dropped;
    bool droppedActive = false;
    if (path.connection && path.connection != connection)
    {
        droppedActive = path.connection.get() == activePath;
        DropConnection(path.connection, dropped);
    }
    path = Path{connection, EndpointType::Unspecified};
    if (droppedActive)
    {
        // The new connection cannot carry messages before its handshake; it takes over when it
        // reports OnConnected.
        activePath = nullptr;
        // As activePath is already null, finding no other path counts as no change: no countdown
        // starts while the new connection is still in its handshake.
        SetActivePath(FirstConnectedPath(connection.get()));
    }
    // Started last, so that its reports find the path in the table.
    connection->StartAccepted(config.transportConfig,
                              config.tlsContextFactory->CreateServerCtx(nullptr));
}

// Each callback holds the host strongly, so it cannot vanish during a report. Host and connection
// thereby keep each other alive until DetachCallbacks breaks the cycle, which every way of
// removing a connection must do.
void TcpHost::SetConnectionCallbacks(TcpConnectionBase& connection)
{
    const std::shared_ptr<TcpHost> self = shared_from_this();
    TcpConnectionCallbacks callbacks;
    callbacks.OnConnected.Set([self](TcpConnectionBase* from) { self->OnConnected(from); });
    callbacks.OnDisconnected.Set([self](TcpConnectionBase* from) { self->OnDisconnected(from); });
    callbacks.OnMessageReceived.Set(
        [self](TcpConnectionBase* from, std::unique_ptr<TcpMessage>& message) {
            self->OnMessageReceived(from, message);
        });
    callbacks.OnSendCompleted.Set(
        [self](TcpConnectionBase* from, std::unique_ptr<TcpMessage>& message) {
            self->OnSendCompleted(from, message);
        });
    connection.SetCallbacks(callbacks);
}

void TcpHost::DetachCallbacks(TcpConnectionBase& connection)
{
    connection.SetCallbacks(TcpConnectionCallbacks{});
}

// Handles a proxy answer for one address. A path that waited for it is connected now; an attempt
// still under way is cut, and as its callbacks stay attached, OnDisconnected frees the path for a
// new attempt with the next proxy. Connections already established are left alone.
void TcpHost::OnProxyResolved(const boost::asio::ip::tcp::endpoint& endpoint)
{
    WithDisconnectedSlotDeferred([&] {
        const auto found = paths.find(RemoteTcpEndpoint{"", endpoint});
        if (found != paths.end() && found->second.awaitingProxy && !found->second.connection)
        {
            ConnectAwaitingPath(found->first);
            return;
        }
        if (found == paths.end() || !found->second.connection)
        {
            return;
        }
        // The attempt under way went through a proxy that is no longer the one to use.
        const std::shared_ptr<TcpConnectionBase> connection = found->second.connection;
        if (connection->GetState() == ConnectionState::Connecting)
        {
            connection->Disconnect();
        }
    });
}

void TcpHost::ConnectAwaitingPath(const RemoteTcpEndpoint& key)
{
    // On the observer's thread: an error left here would end its deliveries.
    ExecuteGuarded(
        [&] {
            const std::string target = FormatTarget(key);
            // If the answer cannot be taken in yet, the path stays marked as waiting and a later
            // report or tick tries again.
            if (!started || AwaitsProxy(target))
            {
                return;
            }
            paths[key].awaitingProxy = false;
            ConnectPath(key, NextProxy(target), EndpointType::Unspecified);
        },
        [this](const std::string& report) {
            LogAt(LogLevel::Error, "Failed to connect to ", name, " after its proxies: ", report);
        },
        ExceptionDetails::Level::Detailed);
}

// Paths without a connection count too, so true does not mean that the peer is reachable.
bool TcpHost::HasPaths()
{
    std::lock_guard guard(mutex);
    return !paths.empty();
}

// Builds a snapshot under the mutex. The list also holds connections still being set up, since a
// path has its connection from the first attempt on. OnDisconnected calls this while holding the
// mutex.
TcpHostInfo TcpHost::GetInfo()
{
    std::lock_guard guard(mutex);
    TcpHostInfo info;
    info.hostname = name;
    if (activePath)
    {
        info.activePath = activePath->GetStatistics();
    }
    for (const auto& [key, path] : paths)
    {
        if (path.connection)
        {
            info.connections.push_back(path.connection->GetStatistics());
        }
    }
    return info;
}

// Without an active path the result is a default-constructed value, not an error.
TcpConnectionStatistics TcpHost::GetActivePathStatistics()
{
    std::lock_guard guard(mutex);
    return activePath ? activePath->GetStatistics() : TcpConnectionStatistics{};
}
