/*
 * Accepts TCP connections in a loop that arms itself again: Listen opens the acceptor and calls
 * StartAccept, which posts BeginAccept to the strand, and the completion goes through
 * HandleAcceptGuarded to HandleAccept, which makes the connection and calls StartAccept once more.
 * HandleAccept works under the mutex and returns the connection, so that acceptSlot fires after
 * the lock is released. StopListening cancels the accept and clears `listening`, and HandleAccept
 * then leaves the loop unarmed. Posted tasks and handlers take a strong reference through
 * shared_from_this, so a shared pointer must own the object before Listen is called.
 */
#include "Actors/TcpTransport/TcpListenConnection.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/CoalescingLogger.h"
#include "Common/Proxy/Utils.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

namespace TcpListenConnectionLocal {

constexpr int backlog = 128;

std::string ErrorCodeText(const boost::system::error_code& error)
{
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

} // namespace TcpListenConnectionLocal

TcpListenConnection::TcpListenConnection(
    boost::asio::io_context& ioContext, boost::asio::ip::tcp::endpoint endpoint,
    TcpMessageFactory& messageFactory,
    TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
    const std::string& namePrefix, std::size_t maxWithoutFrame)
    : Logger(namePrefix + ".ListenConnection")
    , endpoint(std::move(endpoint))
    , acceptor(ioContext)
    , strand(boost::asio::make_strand(ioContext))
    , messageFactory(&messageFactory)
    , acceptedConnectionFactory(std::move(acceptedConnectionFactory))
    , maxWithoutFrame(maxWithoutFrame)
{}

TcpListenConnection::~TcpListenConnection()
{
    // No accept handler can still be waiting here, as each holds a strong reference. An acceptor
    // that opened but failed to bind is still closed by this call.
    std::lock_guard guard(mutex);
    StopListening();
}

void TcpListenConnection::Listen()
{
    std::lock_guard guard(mutex);
    // Set before anything can throw: StopListening returns early while this is false and would
    // leave an opened acceptor open.
    listening = true;
    acceptor.open(endpoint.protocol());
    // Has to precede bind, which is where the option takes effect.
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    try
    {
        acceptor.bind(endpoint);
        acceptor.listen(TcpListenConnectionLocal::backlog);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "bind or listen failed! Details: ", error.what(),
            ", endpoint: ", EndpointToString(endpoint));
        throw;
    }
    // Overwrites the requested endpoint, so a Listen after a stop asks for the same port: a
    // request for port 0 that was given 40123 binds 40123 the next time.
    endpoint = acceptor.local_endpoint();
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Listening on ", EndpointToString(endpoint));
    }
    StartAccept();
}

boost::asio::ip::tcp::endpoint TcpListenConnection::GetEndpoint()
{
    std::lock_guard guard(mutex);
    return endpoint;
}

void TcpListenConnection::StartAccept()
{
    // A socket left from a failed or cancelled accept is used again.
    if (!pendingSocket)
    {
        pendingSocket = std::make_unique<boost::asio::ip::tcp::socket>(acceptor.get_executor());
    }
    // Posted, never run inline: the caller holds the mutex that the start takes.
    boost::asio::post(strand, [self = shared_from_this()] { self->BeginAccept(); });
}

void TcpListenConnection::BeginAccept()
{
    std::lock_guard guard(mutex);
    // A stop and a new Listen before this task ran leave two starts for one socket.
    if (!pendingSocket || accepting)
    {
        // The socket can be missing when HandleAccept, finding the listener stopped, reset it
        // while a second start was still queued.
        return;
    }
    accepting = true;
    // After a stop the acceptor is closed, so this completes with an error and HandleAccept ends
    // the loop. Asio never runs the handler inside this call, so holding the mutex that
    // HandleAccept takes cannot deadlock.
    acceptor.async_accept(*pendingSocket,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                              self->HandleAcceptGuarded(error);
                          });
}

void TcpListenConnection::HandleAcceptGuarded(const boost::system::error_code& error)
{
    ExecuteGuarded(
        [&] {
            std::shared_ptr<TcpConnectionBase> connection = HandleAccept(error);
            if (connection)
            {
                // The next accept is already posted by now, so a throwing slot does not end the
                // loop.
                acceptSlot(std::move(connection));
            }
        },
        [&](const std::string&) {
            Log(LogLevel::Info,
                "OnAccept failed: ", TcpListenConnectionLocal::ErrorCodeText(error));
        },
        ExceptionDetails::Detailed);
}

std::shared_ptr<TcpConnectionBase>
TcpListenConnection::HandleAccept(const boost::system::error_code& error)
{
    std::lock_guard guard(mutex);
    // Cleared on every path, or the next BeginAccept would return without arming anything.
    accepting = false;
    std::shared_ptr<TcpConnectionBase> connection;
    if (!listening)
    {
        // Accepted in the race with a stop: nobody will read it.
        if (!error && pendingSocket)
        {
            boost::system::error_code ignored;
            pendingSocket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            pendingSocket->close(ignored);
            pendingSocket.reset();
        }
        return connection;
    }
    if (!error && !HasRoomWithoutFrame())
    {
        GetRefusalLog().Log(LogLevel::Warning,
                            "Refused a connection: too many connections have not sent a frame yet",
                            maxWithoutFrame);
        boost::system::error_code ignored;
        pendingSocket->close(ignored);
        pendingSocket.reset();
    }
    else if (!error)
    {
        // Leaves pendingSocket null, so that StartAccept makes a new socket for the next peer.
        std::unique_ptr<boost::asio::ip::tcp::socket> socket = std::move(pendingSocket);
        try
        {
            connection = acceptedConnectionFactory(std::move(socket), *messageFactory);
            if (connection)
            {
                withoutFrame.push_back(connection);
            }
        }
        catch (...)
        {
            Log(LogLevel::Error,
                "Failed to initialize accepted connection: ", CurrentExceptionToString());
            // Null when the factory took the socket before it threw; closing it is then up to the
            // new owner.
            if (socket)
            {
                boost::system::error_code ignored;
                socket->close(ignored);
                socket.reset();
            }
        }
    }
    else
    {
        // Also reached by an accept that a stop cancelled, when a new Listen set `listening` again
        // before this handler ran.
        Log(LogLevel::Error,
            "Failed to accept a new connection: ", TcpListenConnectionLocal::ErrorCodeText(error));
    }
    // At once, also after a failed accept.
    StartAccept();
    return connection;
}

bool TcpListenConnection::HasRoomWithoutFrame()
{
    // Pruning happens only when a peer is accepted, so ended connections may stay listed until
    // then. With a limit of 2 and two silent peers a third is refused; once one of them delivers a
    // frame, the next finds size 1 and is let in. A limit of 0 refuses everyone.
    std::erase_if(withoutFrame, [](const std::weak_ptr<TcpConnectionBase>& held) {
        const std::shared_ptr<TcpConnectionBase> connection = held.lock();
        return !connection || !connection->IsConnected() ||
               connection->GetStatistics().messagesReceived != 0;
    });
    return withoutFrame.size() < maxWithoutFrame;
}

void TcpListenConnection::StopListening()
{
    if (!listening)
    {
        return;
    }
    boost::system::error_code ignored;
    // Ends the outstanding accept with operation_aborted.
    acceptor.cancel(ignored);
    if (acceptor.is_open())
    {
        acceptor.close(ignored);
    }
    // The cancelled accept's handler waits for the mutex, so it finds this false unless a new
    // Listen came first.
    listening = false;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Stopped listening on ", EndpointToString(endpoint));
    }
}

void TcpListenConnection::AsyncStop(std::function<void()> completion)
{
    boost::asio::dispatch(strand, [self = shared_from_this(), completion = std::move(completion)] {
        ExecuteSafe([&] {
            std::lock_guard guard(self->mutex);
            self->StopListening();
        });
        // Runs on an I/O thread, where a throw would end the transport's loop.
        if (completion)
        {
            completion();
        }
    });
}
