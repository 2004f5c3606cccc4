#pragma once

#include "Actors/TcpTransport/TcpHost.h"
#include "Common/Log/Logger.h"
#include "Common/Thread/CallbackSlot.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The listening side of the transport: one socket on one local endpoint that accepts peers' TCP
// connections, makes each accepted socket a connection through the transport's factory and hands
// it to the accept slot. One accept is outstanding at all times while listening; a failed accept
// or a factory that throws is logged and the next accept is armed at once. It holds at most
// `maxWithoutFrame` accepted connections that have not delivered a frame yet: one accepted beyond
// them is closed at once, so that peers which connect and send nothing (or only headers) cannot
// pile up (each such connection also ends at the first-frame time-out of its configuration).
//
// Thread-safety: every operation may be called from any thread; accept completions run on the
// threads of the I/O context. One mutex guards the listening flag, the acceptor and the pending
// socket; the slot is fired without it. Must be owned by a shared pointer: pending work holds a
// strong reference.
class TcpListenConnection : public std::enable_shared_from_this<TcpListenConnection>, public Logger
{
public:
    using AcceptEvent = void(std::shared_ptr<TcpConnectionBase>);

    TcpListenConnection(
        boost::asio::io_context& ioContext, boost::asio::ip::tcp::endpoint endpoint,
        TcpMessageFactory& messageFactory,
        TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
        const std::string& namePrefix,
        std::size_t maxWithoutFrame = TcpTransportConfig().maxConnectionsWithoutFrame);
    ~TcpListenConnection();

    TcpListenConnection(const TcpListenConnection&) = delete;
    TcpListenConnection& operator=(const TcpListenConnection&) = delete;

    // Opens, binds (reuse-address on) and listens with a backlog of 128, then starts accepting;
    // the endpoint becomes the one actually bound (port 0 gets the system's choice). Throws the
    // library's system errors; a failed bind or listen is logged first. After a failure the
    // listener counts as listening, so that a stop closes the socket.
    void Listen();

    // Stops listening on the listener's strand, then calls the completion there (normally on a
    // thread of the I/O context).
    void AsyncStop(std::function<void()> completion);

    boost::asio::ip::tcp::endpoint GetEndpoint();

    // Every connection made from an accepted socket.
    CallbackSlot<AcceptEvent> acceptSlot;

private:
    // REQUIRES: the mutex is held.
    void StartAccept();
    void BeginAccept();
    void HandleAcceptGuarded(const boost::system::error_code& error);
    std::shared_ptr<TcpConnectionBase> HandleAccept(const boost::system::error_code& error);
    // REQUIRES: the mutex is held.
    void StopListening();
    // Whether one more connection without a frame may be held; forgets the connections that
    // have delivered a frame or closed. REQUIRES: the mutex is held.
    bool HasRoomWithoutFrame();

    boost::asio::ip::tcp::endpoint endpoint;
    std::mutex mutex;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    bool listening = false;
    // An asynchronous accept is outstanding.
    bool accepting = false;
    std::unique_ptr<boost::asio::ip::tcp::socket> pendingSocket;
    TcpMessageFactory* const messageFactory;
    const TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory;
    const std::size_t maxWithoutFrame;
    std::vector<std::weak_ptr<TcpConnectionBase>> withoutFrame;
};
