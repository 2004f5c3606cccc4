#pragma once

#include "Actors/Prioritizer/MessagePriorityQueue.h"
#include "Actors/TcpTransport/AdaptiveRecursiveMutex.h"
#include "Actors/TcpTransport/RemoteTcpEndpoint.h"
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Actors/TcpTransport/TcpHostConfig.h"
#include "Actors/TcpTransport/TcpMessage.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Common/Log/Logger.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "Common/Thread/CallbackSlot.h"
#include "Common/Thread/SpinLock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ProxyObserver;
class ProxyResolverBase;
class SecureContextFactory;
class TcpActorRef;
class TLSContext;

// The statistics of a host, for the host manager and the transport's listing.
struct TcpHostInfo
{
    std::string hostname;
    // The zeroed record when the host has no active path.
    TcpConnectionStatistics activePath;
    // One entry per path that holds a connection, connected or not.
    std::vector<TcpConnectionStatistics> connections;
};

// One remote peer of the transport: the ways to reach it (paths, one per remote endpoint, each
// with at most one connection), the active path over which every message goes, and a priority
// queue of outgoing messages that waits while no path is active. Without an active path the host
// reconnects: every unconnected path at once and again every `reconnectInterval`, and after 30
// passes without success it deletes the queued messages and fires its disconnected slot. Bodies
// are compressed before they are queued and expanded before they are handed on. A frame with a
// call ticket is tracked from its hand-over to a connection until its answer comes; when that
// connection closes first, the ticket's notice is posted on the I/O context.
//
// A by-name host knows only its name: its paths are a placeholder, reachable only through a proxy
// by host name, and the addresses that a name lookup gives, added when the answer comes.
//
// Thread-safe. One recursive mutex guards the paths, the active path, the flags, the countdown,
// the timer, the queue and the tracked calls; every call into a connection is made with it held
// (a connection reports a refused send from inside SendMessage, on the same thread, without its
// own lock). The disconnected slot is always fired
// without it; the connected slot is fired with it. Must be owned by a shared pointer.
class TcpHost : public Logger, public std::enable_shared_from_this<TcpHost>
{
public:
    enum class EndpointType : std::int32_t
    {
        // A fresh attempt: by host name when a proxy and a name are present, else by address.
        Unspecified = 0,
        // Through a proxy to the endpoint's name.
        Hostname = 1,
        // To the endpoint's address and port, through a proxy or directly.
        Address = 2,
    };

    struct ConnectionData
    {
        std::shared_ptr<TcpConnectionBase> connection;
        EndpointType type = EndpointType::Unspecified;
    };

    using HostEvent = void(TcpHost*);
    using MessageEvent = void(const RemoteTcpEndpoint&, std::unique_ptr<TcpMessage>&);

    // Throws std::bad_function_call when the configuration has no proxy resolver factory.
    TcpHost(TcpHostConfig config, std::string name);
    virtual ~TcpHost();

    TcpHost(const TcpHost&) = delete;
    TcpHost& operator=(const TcpHost&) = delete;

    // Starts connecting every path (and, unless the proxies are fixed, the proxy observer); the
    // queued messages go out over the first path that connects. A started host does nothing.
    void Start();
    // Closes every connection and stops reconnecting; the queue keeps its messages. Fires the
    // disconnected slot when the host was connected or reconnecting.
    void Stop();
    // Makes the registered endpoints equal to the list, disconnecting the connections of the
    // paths it drops, and makes one pass of connect attempts.
    void UpdateEndpoints(const std::vector<RemoteTcpEndpoint>& endpoints);
    // Closes every connection and removes every path.
    void ClearPaths();
    // Adds an accepted connection as a path and starts its server handshake.
    void AcceptConnection(std::shared_ptr<TcpConnectionBase> connection);
    // Compresses and queues the message; sends it when a path is active, otherwise starts
    // reconnecting (while started). The exceptions of a connect attempt propagate; the message
    // stays queued.
    void Send(std::unique_ptr<TcpMessage> message);
    // When started and without an active path: connects again now.
    void Reconnect();
    // The answer of the call with that key came: the host forgets its ticket. Thread-safe.
    void OnAnswerReceived(const std::string& answerKey);

    // The reference kept for the sender `senderPath` of frames that came through this host
    // (null when none is), and keeping one: every message from that sender can take the same
    // reference, where making one costs a dozen allocations. At most MaxKeptSenders are kept;
    // one more drops them all. Thread-safe.
    std::shared_ptr<TcpActorRef> FindSender(const std::string& senderPath);
    void KeepSender(const std::string& senderPath, std::shared_ptr<TcpActorRef> sender);
    static constexpr std::size_t MaxKeptSenders = 64;

    bool HasPaths();
    TcpHostInfo GetInfo();
    TcpConnectionStatistics GetActivePathStatistics();
    const std::string& GetName() const { return name; }

    // Fired when the host gets an active path while it had none.
    CallbackSlot<HostEvent> connectedSlot;
    // Fired when the host gives up, is stopped while connected or reconnecting, or loses the
    // last connection that peers had opened.
    CallbackSlot<HostEvent> disconnectedSlot;
    // Every received message, with the remote endpoint of its connection; the receiver may take
    // it over.
    CallbackSlot<MessageEvent> messageSlot;
    // Set by the host manager for a host reached through its name only.
    std::atomic<bool> byName{false};

private:
    struct Path
    {
        std::shared_ptr<TcpConnectionBase> connection;
        EndpointType type = EndpointType::Unspecified;
        // Its first attempt waits for the proxies of its target, which are being resolved.
        bool awaitingProxy = false;
    };
    // A call handed to a connection whose answer has not come.
    struct UnansweredCall
    {
        const TcpConnectionBase* connection = nullptr;
        std::shared_ptr<TcpCallTicket> ticket;
    };
    using PathTable = std::unordered_map<RemoteTcpEndpoint, Path>;
    using Connections = std::vector<std::shared_ptr<TcpConnectionBase>>;

    static bool IsPlaceholder(const boost::asio::ip::tcp::endpoint& endpoint);

    std::string FormatTarget(const RemoteTcpEndpoint& endpoint) const;
    TcpProxyConfig NextProxy(const std::string& target);
    bool AwaitsProxy(const std::string& target);

    // All of these REQUIRE: the mutex is held.
    void BeginCountdown();
    void RefreshPaths();
    void RefreshByName();
    void ConnectPaths();
    void ConnectPath(const RemoteTcpEndpoint& key, const TcpProxyConfig& proxy, EndpointType type);
    ConnectionData MakeConnection(const RemoteTcpEndpoint& endpoint, const TcpProxyConfig& proxy,
                                  EndpointType type);
    void SetActivePath(TcpConnectionBase* connection);
    TcpConnectionBase* FirstConnectedPath(const TcpConnectionBase* except = nullptr);
    PathTable::iterator FindPathOf(const TcpConnectionBase* connection);
    // Hands the active path the queued frames, as many as fit one write.
    void SendNext();
    void SetConnectionCallbacks(TcpConnectionBase& connection);
    static void DetachCallbacks(TcpConnectionBase& connection);
    // Detaches and disconnects a connection that no path holds any more; the caller keeps it
    // alive in `dropped` until the mutex is released.
    void DropConnection(const std::shared_ptr<TcpConnectionBase>& connection, Connections& dropped);
    void DeregisterStaleEndpoints(const std::vector<RemoteTcpEndpoint>& endpoints,
                                  Connections& dropped);
    void RegisterNewEndpoints(const std::vector<RemoteTcpEndpoint>& endpoints);
    void LogEndpoints();
    void CloseAllPaths();
    // Hands the tickets of the calls that went to the connection their notice, on the I/O
    // context: a call that waits on a connection that closed waits in vain.
    void CutCallsOf(const TcpConnectionBase* connection);
    // The frame goes to the active path now: its ticket, if any, waits for the answer there.
    void TrackCall(const TcpMessage& message);
    // The frame came back unsent: its ticket goes with it.
    void UntrackCall(const TcpMessage& message);
    void OnConnectionClosed(TcpConnectionBase& connection, const RemoteTcpEndpoint& key,
                            ConnectionOrigin origin);
    void RetryByAddress(const RemoteTcpEndpoint& key);
    void ArmReconnectTimer();
    void DestroyReconnectTimer();

    bool StopInternal();
    void StopProxyObserver();
    void OnReconnectTimer(std::uint64_t generation);
    // True when the host gave up.
    bool OnReconnectTick(std::uint64_t generation);
    void OnNameResolved(std::uint64_t generation, const std::string& target,
                        const boost::system::error_code& error,
                        const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
    void OnProxyResolved(const boost::asio::ip::tcp::endpoint& endpoint);
    // The first attempt of a path that waited for its proxies, once they are in. REQUIRES: the
    // mutex is held.
    void ConnectAwaitingPath(const RemoteTcpEndpoint& key);

    // Runs `work` with the mutex held. A connection that it disconnects without detaching reports
    // on this thread, inside the lock; the disconnected slot that the report fires, whose receiver
    // takes the host manager's mutex, is fired once the lock is released.
    template <typename Work>
    void WithDisconnectedSlotDeferred(Work&& work)
    {
        bool fire = false;
        {
            std::lock_guard guard(mutex);
            deferDisconnectedSlot = true;
            try
            {
                work();
            }
            catch (...)
            {
                deferDisconnectedSlot = false;
                disconnectedSlotDeferred = false;
                throw;
            }
            deferDisconnectedSlot = false;
            fire = std::exchange(disconnectedSlotDeferred, false);
        }
        if (fire)
        {
            disconnectedSlot(this);
        }
    }

    void OnConnected(TcpConnectionBase* connection);
    void OnDisconnected(TcpConnectionBase* connection);
    void OnMessageReceived(TcpConnectionBase* connection, std::unique_ptr<TcpMessage>& message);
    void OnSendCompleted(TcpConnectionBase* connection, std::unique_ptr<TcpMessage>& message);

    template <typename... Parts>
    void LogAt(LogLevel level, const Parts&... parts) const
    {
        if (IsEnabled(level))
        {
            Log(level, parts...);
        }
    }

    const TcpHostConfig config;
    const std::string name;
    AdaptiveRecursiveMutex mutex;
    PathTable paths;
    bool started = false;
    // Always a connection that a path holds.
    TcpConnectionBase* activePath = nullptr;
    bool sending = false;
    // Set while WithDisconnectedSlotDeferred runs its work.
    bool deferDisconnectedSlot = false;
    bool disconnectedSlotDeferred = false;
    std::unique_ptr<boost::asio::steady_timer> reconnectTimer;
    // Tells a tick of the current timer from one of a timer that was replaced or destroyed.
    std::uint64_t timerGeneration = 0;
    int reconnectCountdown = 0;
    // Tells the answer of the latest name lookup from older ones.
    std::uint64_t lookupGeneration = 0;
    MessagePriorityQueue<std::unique_ptr<TcpMessage>> sendQueue{5};
    // By answer key.
    std::unordered_map<std::string, UnansweredCall> unansweredCalls;
    std::unique_ptr<ProxyResolverBase> proxyResolver;
    std::shared_ptr<ProxyObserver> proxyObserver;
    boost::asio::ip::tcp::resolver dnsResolver;
    // Its own lock: a frame's delivery must not wait for a host busy with a send.
    SpinLock sendersLock;
    std::unordered_map<std::string, std::shared_ptr<TcpActorRef>> senders;
};
