#pragma once

#include "Actors/TcpTransport/RemoteTcpEndpoint.h"
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/TcpTransport/TcpMessage.h"
#include "Common/Log/Logger.h"
#include "Common/Thread/CallbackSlot.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Poco {
class URI;
}

class TcpListenConnection;

// The registry of the remote hosts of one transport, keyed by text without ASCII case: hosts
// registered with their addresses (the hub, under its server identifier), placeholders for the
// authority of an actor address that nobody registered (filled in by a later registration), and
// one host per connection that the optional listener accepted (keyed by the peer's address and
// port, removed when that connection closes). It relays every host's notices and received
// messages to its slots, and starts and stops the listener and all hosts as one unit.
//
// Thread-safety: every operation may be called from any thread. One recursive mutex guards the
// state and the registry and is taken before a host's or the listener's own; host operations are
// called with it held, so a host that reports its disconnection while it stops re-enters on the
// same thread. Relaying a message takes no lock. Must be owned by a shared pointer: the handlers
// it installs hold it strongly, and it breaks the cycle by clearing a host's handlers whenever it
// stops or removes the host.
class TcpHostManager : public Logger, public std::enable_shared_from_this<TcpHostManager>
{
public:
    enum class State : int
    {
        Stopped = 0,
        Starting = 1,
        Started = 2,
        // While Stop runs, and after its wait for the listener timed out until the listener's
        // stop completes.
        Stopping = 3,
    };

    using HostEvent = void(TcpHost*);
    // The host the message arrived on, its connection's remote endpoint, and the message, which
    // the receiver may take over. The host is what an answer to the message must go back through:
    // its name is its registry key.
    using MessageEvent = void(const std::shared_ptr<TcpHost>&, const RemoteTcpEndpoint&,
                              std::unique_ptr<TcpMessage>&);

    // Without a listener: the manager only reaches out.
    explicit TcpHostManager(TcpHostConfig config);
    // With a listener on that endpoint over the configuration's I/O context, message factory and
    // accepted-connection factory; nothing listens before Start.
    TcpHostManager(TcpHostConfig config, boost::asio::ip::tcp::endpoint listenEndpoint);
    ~TcpHostManager();

    TcpHostManager(const TcpHostManager&) = delete;
    TcpHostManager& operator=(const TcpHostManager&) = delete;

    // Makes the listener listen, then attaches and starts every registered host. A started manager
    // does nothing. Throws InvalidStateException while starting or stopping; the listener's
    // failure to listen propagates unchanged and leaves the manager Starting.
    void Start();
    // Stops every host (they stay registered, without handlers) and then the listener, waiting up
    // to the listener stop wait (30 seconds) for it; a wait that times out is logged at fatal
    // level and the manager stays Stopping until the listener reports. A stopped manager does
    // nothing. Throws InvalidStateException while a stop is in progress.
    void Stop();

    // The listener's local endpoint as bound. Throws InvalidStateException without a listener or
    // when not started.
    boost::asio::ip::tcp::endpoint GetListenEndpoint();

    // Finds or creates the host of the key and makes its endpoints those of the address texts
    // (IPv4 or bracketed IPv6, optionally with ":" and a port; port 0 or none gives the default
    // port), each named `hostName`; an empty list makes the host reach its peer by name. A
    // malformed text throws ParseIpPort's error before anything has changed.
    std::shared_ptr<TcpHost> RegisterHost(const std::string& key,
                                          const std::vector<std::string>& addresses,
                                          const std::string& hostName);
    // The host of the address's authority; when none is registered, a new by-name placeholder
    // that a later RegisterHost of that key fills in.
    std::shared_ptr<TcpHost> GetHost(const Poco::URI& address);
    // Stops the host of the key (looked up as given but for ASCII case), clears its paths and
    // handlers and removes it; the object lives on while others hold it. An unknown key does
    // nothing.
    void DeregisterHost(const std::string& key);
    // One record per registered host, in no particular order.
    std::unique_ptr<std::vector<TcpHostInfo>> GetHostsInfo();

    State GetState();
    // Test support: how long Stop waits for the listener.
    void SetListenerStopWait(std::chrono::milliseconds wait);

    // Filled by the transport before Start.
    CallbackSlot<HostEvent> hostConnectedSlot;
    CallbackSlot<HostEvent> hostDisconnectedSlot;
    CallbackSlot<MessageEvent> messageReceivedSlot;

private:
    // All of these REQUIRE: the mutex is held.
    std::shared_ptr<TcpHost> FindOrCreateHost(const std::string& key);
    std::shared_ptr<TcpHost> CreateHost(const std::string& key);
    void AttachHostCallbacks(TcpHost& host);
    static void DetachHostCallbacks(TcpHost& host);

    void OnAccept(std::shared_ptr<TcpConnectionBase> connection);
    void OnHostConnected(TcpHost* host);
    void OnHostDisconnected(TcpHost* host);
    void OnListenerStopped();

    TcpHostConfig config;
    std::shared_ptr<TcpListenConnection> listener;
    std::condition_variable_any stopCondition;
    std::recursive_mutex mutex;
    State state = State::Stopped;
    std::chrono::milliseconds listenerStopWait{30000};
    std::unordered_map<std::string, std::shared_ptr<TcpHost>> hosts;
};
