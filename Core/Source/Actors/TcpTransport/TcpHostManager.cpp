/*
 * Keeps one TcpHost per folded key and drives all of them, plus an optional listener, through a
 * four-state start and stop. Hosts enter the map by registration, by a lookup that finds none, or
 * by an accepted connection, and these ways share one find-or-create path that also attaches the
 * handlers. What a host reports comes back through those handlers and goes on to the manager's own
 * slots; a disconnected host without paths is then removed. The recursive mutex guards state and
 * map, and is taken before a host's own mutex, so a handler that runs under a host's mutex must
 * not take it.
 */
#include "Actors/TcpTransport/TcpHostManager.h"

#include "Actors/TcpTransport/TcpListenConnection.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Proxy/Utils.h"
#include "Common/Unicode/ToValidUtf8.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <utility>

namespace TcpHostManagerLocal {

// Keys compare without ASCII case: the URI parser lower-cases an actor address's host, so a hub id
// registered in upper case must still name the host its addresses reach.
std::string FoldKey(const std::string& key)
{
    return Poco::toLower(key);
}

} // namespace TcpHostManagerLocal

// The base is initialized before the members, so the logger name is read from the parameter before
// the move empties it. A prefix of "Tcp" gives "Tcp.HostManager".
TcpHostManager::TcpHostManager(TcpHostConfig config)
    : Logger(config.namePrefix + ".HostManager")
    , config(std::move(config))
{}

// Inside the body `config` is the member, already filled by the delegated constructor;
// `hostConfig` has been moved from. The I/O context and message factory pointers are dereferenced
// here, so both must be set.
TcpHostManager::TcpHostManager(TcpHostConfig hostConfig,
                               boost::asio::ip::tcp::endpoint listenEndpoint)
    : TcpHostManager(std::move(hostConfig))
{
    listener = std::make_shared<TcpListenConnection>(
        *config.ioContext, listenEndpoint, *config.messageFactory, config.acceptedConnectionFactory,
        config.namePrefix,
        config.transportConfig ? config.transportConfig->maxConnectionsWithoutFrame
                               : TcpTransportConfig().maxConnectionsWithoutFrame);
}

// Stops nothing: the owner stops the manager before it lets it go.
TcpHostManager::~TcpHostManager() = default;

void TcpHostManager::Start()
{
    std::lock_guard guard(mutex);
    if (state == State::Started)
    {
        return;
    }
    // A listener that failed to listen leaves the state at Starting, so another Start throws here.
    // Stop accepts that state and leads back to Stopped.
    if (state != State::Stopped)
    {
        THROW_EXCEPTION(InvalidStateException("Cannot start while in " +
                                              std::to_string(static_cast<int>(state)) + " state"));
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Starting...");
    }
    state = State::Starting;
    if (listener)
    {
        listener->Listen();
        listener->acceptSlot.Set(
            [self = shared_from_this()](std::shared_ptr<TcpConnectionBase> connection) {
                self->OnAccept(std::move(connection));
            });
    }
    for (const auto& [key, host] : hosts)
    {
        // Stop cleared the handlers of the hosts it left registered, so a restart has to set them
        // again before the host can report anything.
        AttachHostCallbacks(*host);
        host->Start();
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Started.");
    }
    state = State::Started;
}

void TcpHostManager::Stop()
{
    std::unique_lock lock(mutex);
    if (state == State::Stopped)
    {
        return;
    }
    if (state == State::Stopping)
    {
        THROW_EXCEPTION(InvalidStateException("Stop already in progress"));
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Stopping...");
    }
    state = State::Stopping;
    // Over a copy: a host that has no path left when it reports its disconnection leaves the
    // registry on this thread, inside Stop.
    const auto registered = hosts;
    for (const auto& [key, host] : registered)
    {
        // Stopped while its handlers are still attached, so that the disconnection it reports
        // reaches hostDisconnectedSlot; detaching first would lose that notice.
        host->Stop();
        DetachHostCallbacks(*host);
    }
    if (!listener)
    {
        state = State::Stopped;
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Stopped.");
        }
        return;
    }
    // The accept handler holds the manager strongly and the manager holds the listener; clearing
    // the slot breaks that cycle.
    listener->acceptSlot.Clear();
    // The completion owns a reference to the manager, so it can still set the state when it comes
    // after the wait below has timed out.
    listener->AsyncStop([self = shared_from_this()] { self->OnListenerStopped(); });

    const auto deadline = std::chrono::steady_clock::now() + listenerStopWait;
    // The wait releases the mutex, which OnListenerStopped needs to change the state. Rechecking
    // the state covers spurious wakeups, a completion that ran before the wait began, and one that
    // arrives just at the deadline.
    while (state != State::Stopped)
    {
        if (stopCondition.wait_until(lock, deadline) == std::cv_status::timeout &&
            state != State::Stopped)
        {
            Log(LogLevel::Fatal, "Timed out while stopping TCP listener");
            return;
        }
    }
}

void TcpHostManager::OnListenerStopped()
{
    {
        std::lock_guard guard(mutex);
        state = State::Stopped;
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Stopped.");
        }
    }
    // Notified after the guard is gone, so the woken thread does not run straight into a held
    // mutex.
    stopCondition.notify_all();
}

boost::asio::ip::tcp::endpoint TcpHostManager::GetListenEndpoint()
{
    if (!listener)
    {
        THROW_EXCEPTION(
            InvalidStateException("The host manager does not accept incoming connections."));
    }
    if (GetState() != State::Started)
    {
        THROW_EXCEPTION(InvalidStateException(
            "Host manager must be started before getting the listen endpoint."));
    }
    return listener->GetEndpoint();
}

std::shared_ptr<TcpHost> TcpHostManager::RegisterHost(const std::string& key,
                                                      const std::vector<std::string>& addresses,
                                                      const std::string& hostName)
{
    std::vector<RemoteTcpEndpoint> endpoints;
    endpoints.reserve(addresses.size());
    for (const std::string& address : addresses)
    {
        boost::asio::ip::tcp::endpoint endpoint = ParseIpPort(address, 0);
        // Zero doubles as the mark for a missing port: with the default configuration, a text
        // without a port ends up with 8910, while one ending in ":9000" keeps 9000.
        if (endpoint.port() == 0)
        {
            endpoint.port(config.defaultPort);
        }
        endpoints.push_back(RemoteTcpEndpoint{hostName, endpoint});
    }

    std::lock_guard guard(mutex);
    std::shared_ptr<TcpHost> host = FindOrCreateHost(key);
    // Set before UpdateEndpoints because that call already makes connect attempts. Registering
    // with addresses also turns a by-name placeholder into an addressed host.
    host->byName = endpoints.empty();
    host->UpdateEndpoints(endpoints);
    return host;
}

std::shared_ptr<TcpHost> TcpHostManager::GetHost(const Poco::URI& address)
{
    // The port is part of the authority and so of the key: "hub1:9000" and "hub1" name two
    // different hosts.
    const std::string key = TcpHostManagerLocal::FoldKey(ToValidUtf8(address.getAuthority()));
    std::lock_guard guard(mutex);
    if (const auto found = hosts.find(key); found != hosts.end())
    {
        // Returned untouched, since updating it with an empty list would drop the paths of a
        // registered host.
        return found->second;
    }
    std::shared_ptr<TcpHost> host = FindOrCreateHost(key);
    host->byName = true;
    host->UpdateEndpoints({});
    return host;
}

void TcpHostManager::DeregisterHost(const std::string& givenKey)
{
    const std::string key = TcpHostManagerLocal::FoldKey(givenKey);
    std::lock_guard guard(mutex);
    const auto found = hosts.find(key);
    if (found == hosts.end())
    {
        return;
    }
    const std::shared_ptr<TcpHost> host = found->second;
    host->Stop();
    host->ClearPaths();
    DetachHostCallbacks(*host);
    // Erased by key, not through `found`: Stop can re-enter OnHostDisconnected on this thread and
    // remove the entry, which would leave the iterator invalid.
    hosts.erase(key);
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Remote host ", key, " deregistered.");
    }
}

std::unique_ptr<std::vector<TcpHostInfo>> TcpHostManager::GetHostsInfo()
{
    std::lock_guard guard(mutex);
    auto info = std::make_unique<std::vector<TcpHostInfo>>();
    info->reserve(hosts.size());
    for (const auto& [key, host] : hosts)
    {
        info->push_back(host->GetInfo());
    }
    return info;
}

TcpHostManager::State TcpHostManager::GetState()
{
    std::lock_guard guard(mutex);
    return state;
}

void TcpHostManager::SetListenerStopWait(std::chrono::milliseconds wait)
{
    // A Stop that is already waiting keeps its deadline, which it computes once; the new value
    // counts from the next Stop.
    std::lock_guard guard(mutex);
    listenerStopWait = wait;
}

std::shared_ptr<TcpHost> TcpHostManager::FindOrCreateHost(const std::string& key)
{
    const std::string validKey = TcpHostManagerLocal::FoldKey(ToValidUtf8(key));
    if (const auto found = hosts.find(validKey); found != hosts.end())
    {
        return found->second;
    }
    return CreateHost(validKey);
}

std::shared_ptr<TcpHost> TcpHostManager::CreateHost(const std::string& key)
{
    auto host = std::make_shared<TcpHost>(config, key);
    // Attached before the host can start, so its first connection is not missed. Outside the
    // Started state the host is only registered, and the loop in Start starts it later.
    AttachHostCallbacks(*host);
    hosts.emplace(key, host);
    if (state == State::Started)
    {
        host->Start();
    }
    return host;
}

void TcpHostManager::AttachHostCallbacks(TcpHost& host)
{
    // Weak: the manager holds its hosts, so a host holding its manager would keep both alive for
    // ever once the manager is let go without a Stop (one that never started, for one).
    const std::weak_ptr<TcpHostManager> weakSelf = weak_from_this();
    host.connectedSlot.Set([weakSelf](TcpHost* from) {
        if (const std::shared_ptr<TcpHostManager> self = weakSelf.lock())
        {
            self->OnHostConnected(from);
        }
    });
    host.disconnectedSlot.Set([weakSelf](TcpHost* from) {
        if (const std::shared_ptr<TcpHostManager> self = weakSelf.lock())
        {
            self->OnHostDisconnected(from);
        }
    });
    // Weak: the host holds this handler, and the receiver needs the host as a shared pointer to
    // bind the senders of its messages to it.
    host.messageSlot.Set(
        [weakSelf, weakHost = host.weak_from_this()](const RemoteTcpEndpoint& endpoint,
                                                     std::unique_ptr<TcpMessage>& message) {
            // Both locked pointers keep manager and host alive while the receiver runs. When
            // either is already gone, the message is not relayed.
            const std::shared_ptr<TcpHostManager> self = weakSelf.lock();
            const std::shared_ptr<TcpHost> from = weakHost.lock();
            if (self && from)
            {
                self->messageReceivedSlot(from, endpoint, message);
            }
        });
}

void TcpHostManager::DetachHostCallbacks(TcpHost& host)
{
    host.connectedSlot.Clear();
    host.disconnectedSlot.Clear();
    host.messageSlot.Clear();
}

void TcpHostManager::OnAccept(std::shared_ptr<TcpConnectionBase> connection)
{
    const std::string key = connection->GetRemoteName().name;
    std::lock_guard guard(mutex);
    // Starting counts too: a host created then is started by the loop in Start. In the other
    // states the connection is not registered and this function's reference to it is simply
    // dropped.
    if (state == State::Starting || state == State::Started)
    {
        FindOrCreateHost(key)->AcceptConnection(std::move(connection));
    }
}

// Runs with the host's mutex held, so it must not take the manager's: that would reverse the lock
// order and could deadlock with a thread calling into the same host from here.
void TcpHostManager::OnHostConnected(TcpHost* host)
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "On host connected: ", host->GetInfo().hostname);
    }
    hostConnectedSlot(host);
}

void TcpHostManager::OnHostDisconnected(TcpHost* host)
{
    const std::string name = host->GetInfo().hostname;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "On host disconnected: ", name);
    }
    hostDisconnectedSlot(host);
    // A host that still has paths stays registered and can reconnect later.
    if (host->HasPaths())
    {
        return;
    }
    std::lock_guard guard(mutex);
    // Detached before Stop, the reverse of the order in the manager's own Stop, so that this
    // second stop does not report the same disconnection again.
    DetachHostCallbacks(*host);
    host->Stop();
    // Only this host's own entry: the key may name a fresh host by now.
    if (const auto found = hosts.find(name); found != hosts.end() && found->second.get() == host)
    {
        hosts.erase(found);
    }
}
