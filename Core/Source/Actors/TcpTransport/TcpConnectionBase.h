#pragma once

#include "Actors/TcpTransport/RemoteTcpEndpoint.h"
#include "Actors/TcpTransport/TcpMessage.h"
#include "Actors/TcpTransport/TcpTransportConfig.h"
#include "Common/Thread/CallbackSlot.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLSContext;
class TcpConnectionBase;

// Who opened a connection.
enum class ConnectionOrigin : std::int32_t
{
    None = 0,
    Local = 1,  // opened by Connect
    Remote = 2, // accepted
};

// A connection only takes Initialized, Connecting, Connected and Disconnecting; the other two are
// listed for the statistics.
enum class ConnectionState : std::int32_t
{
    Initialized = 0,
    Connecting = 1,
    Reconnecting = 2,
    Connected = 3,
    Disconnecting = 4,
    Disconnected = 5,
};

// "none", "local", "remote".
const char* ToText(ConnectionOrigin origin);
// "initialized", "connection", "reconnecting", "connected", "disconnecting", "disconnected".
const char* ToText(ConnectionState state);

// What one write of a connection carries at most: it stops after the frame that reaches either.
inline constexpr std::uint64_t MaxWriteBatchBytes = 65536;
inline constexpr std::size_t MaxWriteBatchFrames = 64;

// How a connection reports to its owner. Each callback sits in a CallbackSlot, so an owner may
// replace them while the connection runs. The connection passes itself as a plain pointer.
struct TcpConnectionCallbacks
{
    using ConnectionEvent = void(TcpConnectionBase*);
    using MessageEvent = void(TcpConnectionBase*, std::unique_ptr<TcpMessage>&);

    // Ready for traffic.
    CallbackSlot<ConnectionEvent> OnConnected;
    // Left Connecting or Connected; once per connect.
    CallbackSlot<ConnectionEvent> OnDisconnected;
    // One complete, checked frame; the callee moves it out.
    CallbackSlot<MessageEvent> OnMessageReceived;
    // The send slot is free. The pointer is empty after a complete write; it holds the message
    // (or a copy, when its write was still under way) when the message was not sent.
    CallbackSlot<MessageEvent> OnSendCompleted;
};

// A snapshot of a connection.
struct TcpConnectionStatistics
{
    ConnectionOrigin origin = ConnectionOrigin::None;
    ConnectionState state = ConnectionState::Initialized;
    TcpEndpoint localEndpoint;
    RemoteTcpEndpoint remoteEndpoint;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t messagesSent = 0;
    std::uint64_t messagesReceived = 0;
};

// One TCP stream to one remote peer over which whole frames travel both ways, held by its owner
// through a shared pointer. At most one outgoing message at a time (with the frames that follow
// it, TcpMessage::following, written in the same write and handed back with it): the owner sends
// the next one when OnSendCompleted reports the slot free. Failures of I/O never throw to the
// owner: they are logged and end in a disconnect, reported through the callbacks.
class TcpConnectionBase
{
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    using WriteHandler = std::function<void(const boost::system::error_code&, std::size_t)>;
    using BoundWriteHandler = boost::asio::executor_binder<WriteHandler, Strand>;
    using ByteRanges = std::vector<boost::asio::const_buffer>;

    virtual ~TcpConnectionBase() = default;

    // Copies the four callbacks in. Thread-safe, also while callbacks are delivered.
    virtual void SetCallbacks(const TcpConnectionCallbacks& callbacks) = 0;
    // Starts an outgoing connect when Initialized; the time-out is `timeoutMs` when
    // `useTimeout`, else the configuration's.
    virtual void Connect(std::int32_t timeoutMs, bool useTimeout) = 0;
    // Starts an accepted connection: stores both, arms the inactivity timer, then runs the TLS
    // server handshake or reports OnConnected at once.
    virtual void StartAccepted(std::shared_ptr<const TcpTransportConfig> config,
                               std::shared_ptr<TLSContext> tlsContext) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual void StartReading() = 0;
    virtual void SendMessage(std::unique_ptr<TcpMessage> message) = 0;
    // Adds the frame after the last of those handed over with SendMessage when their write has
    // not begun yet and has room (MaxWriteBatchBytes, MaxWriteBatchFrames); otherwise false, the
    // frame left with the caller. The owner calls it as it calls SendMessage.
    virtual bool AppendToPendingWrite(std::unique_ptr<TcpMessage>& message) = 0;
    virtual ConnectionState GetState() = 0;
    virtual ConnectionOrigin GetOrigin() = 0;
    virtual const RemoteTcpEndpoint& GetRemoteName() = 0;
    virtual TcpConnectionStatistics GetStatistics() = 0;
    // "<local> -> <remote name>" (or " <- " for accepted, " ? " without origin); the local part
    // is left out while it is 0.0.0.0:0.
    virtual std::string GetDescription() = 0;
    virtual std::shared_ptr<TcpConnectionBase> SharedFromThis() = 0;

protected:
    virtual void PrepareReadHandlers() = 0;
    virtual void ResetReadHandlers() = 0;
    // The completion of the client handshake of connect `generation`.
    virtual void OnTLSClientHandshake(const boost::system::error_code& error,
                                      std::uint64_t generation) = 0;
    virtual void OnTLSServerHandshake(const boost::system::error_code& error) = 0;
    virtual void StartReadHeader() = 0;
    // Writes every range in order; the handler gets the error and the bytes written.
    virtual void AsyncWrite(const ByteRanges& ranges, BoundWriteHandler handler) = 0;
    virtual void AsyncConnect() = 0;
    virtual void Close() = 0;
    virtual void AsyncClose() = 0;
};
