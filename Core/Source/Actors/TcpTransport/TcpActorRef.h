#pragma once

#include "Actors/ActorRef.h"

#include <Poco/URI.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class TcpHost;
class TcpActorTransport;

// The state of every remote actor as its reference reports it.
inline constexpr ActorState RemoteActorState = static_cast<ActorState>(6);

// The reference to an actor of another process, addressed "actor.tcp://<authority>/<name>":
// telling it a message serializes the message on the caller's thread and queues the frame at the
// host of the authority. A RecycleHostAddressMessage is not sent: it moves the reference to the
// address it carries.
//
// The reference holds its host and its transport weakly: the transport's I/O context, which every
// host's sockets and timers live on, goes when the transport stops, so no host may outlive the
// transport's host manager. A reference whose host has gone takes the host of its authority
// again from a started transport; a reference bound to the host an answer must go back through
// (MakeBound) never does, so an answer never opens a connection of its own.
//
// Thread-safe: any thread may tell it messages while another recycles its address.
class TcpActorRef : public ActorRefBase
{
public:
    // A reference to the actor at `address` over the host that the transport keeps for its
    // authority.
    TcpActorRef(Poco::URI address, std::shared_ptr<TcpHost> host,
                std::weak_ptr<TcpActorTransport> transport);

    // The reference to the sender of a received message: "actor.tcp://" + the arrival host's
    // registry key + the sender's path, over that host alone.
    static std::shared_ptr<TcpActorRef> MakeBound(const std::string& scheme,
                                                  const std::shared_ptr<TcpHost>& host,
                                                  const std::string& senderPath,
                                                  std::weak_ptr<TcpActorTransport> transport);

    // Drops the message without a word when the host has no way to the peer (or no host is left);
    // every failure to serialize or queue it is logged at debug level and never reaches the
    // caller.
    void Tell(std::unique_ptr<Message> message, ActorHostBase* sender) override;

    // The address as text, scheme "://" authority path; the name a proxy compares with the
    // sender of an answer.
    std::string GetName() const override;
    ActorState GetState() const override { return RemoteActorState; }

    // Null once the host has gone.
    std::shared_ptr<TcpHost> GetHost() const;

    // Whether a RecycleHostAddressMessage has moved the reference to another address.
    bool WasMoved() const { return moved.load(std::memory_order_acquire); }

private:
    TcpActorRef(Poco::URI address, std::string name, std::shared_ptr<TcpHost> host,
                std::weak_ptr<TcpActorTransport> transport, bool bound);

    std::shared_ptr<TcpHost> CurrentHost(std::shared_ptr<TcpActorTransport>& transport,
                                         std::string& targetPath);
    void HandleRecycleHostAddress(const std::string& addressText,
                                  const std::shared_ptr<TcpHost>& host,
                                  TcpActorTransport& transport);

    mutable std::mutex mutex;
    Poco::URI address;
    std::string name;
    std::weak_ptr<TcpHost> host;
    const std::weak_ptr<TcpActorTransport> transport;
    const bool bound;
    std::atomic<bool> moved{false};
};

// The text of an actor address: scheme "://" authority, then the path with one leading "/".
std::string TcpActorAddressText(const std::string& scheme, const std::string& authority,
                                const std::string& path);
