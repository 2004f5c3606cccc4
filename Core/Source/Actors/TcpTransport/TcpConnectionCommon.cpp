#include "Actors/TcpTransport/TcpConnectionCommon.h"

#include "Actors/TcpTransport/TransportLoop.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"
#include "DevSupport/DebugPointManager.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

namespace TcpConnectionCommonLocal {

template <typename... Parts>
void LogLine(LogLevel level, const Parts&... parts)
{
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(level))
    {
        log.Log(level, parts...);
    }
}

// Builds the description only when the line is written.
template <typename... Parts>
void LogWithDescription(LogLevel level, TcpConnectionCommon& connection, const char* before,
                        const Parts&... after)
{
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(level))
    {
        log.Log(level, before, connection.GetDescription(), after...);
    }
}

std::string CurrentExceptionText()
{
    return CurrentExceptionToString("", ExceptionDetails::Brief);
}

const std::shared_ptr<const TcpTransportConfig>& DefaultConfig()
{
    static const auto config = std::make_shared<const TcpTransportConfig>();
    return config;
}

boost::asio::io_context& ContextOf(TcpConnectionCommon::Socket& socket)
{
    return static_cast<boost::asio::io_context&>(socket.get_executor().context());
}

// A deep copy of the frame and of those that follow it in the same write.
std::unique_ptr<TcpMessage> CloneFrames(const TcpMessage& first)
{
    std::unique_ptr<TcpMessage> copy = first.Clone();
    TcpMessage* last = copy.get();
    for (const TcpMessage* frame = first.following.get(); frame != nullptr;
         frame = frame->following.get())
    {
        last->following = frame->Clone();
        last = last->following.get();
    }
    return copy;
}

} // namespace TcpConnectionCommonLocal

using namespace TcpConnectionCommonLocal;

const char* ToText(ConnectionOrigin origin)
{
    switch (origin)
    {
    case ConnectionOrigin::None:
        return "none";
    case ConnectionOrigin::Local:
        return "local";
    case ConnectionOrigin::Remote:
        return "remote";
    }
    return "none";
}

const char* ToText(ConnectionState state)
{
    switch (state)
    {
    case ConnectionState::Initialized:
        return "initialized";
    case ConnectionState::Connecting:
        return "connection";
    case ConnectionState::Reconnecting:
        return "reconnecting";
    case ConnectionState::Connected:
        return "connected";
    case ConnectionState::Disconnecting:
        return "disconnecting";
    case ConnectionState::Disconnected:
        return "disconnected";
    }
    return "initialized";
}

TcpConnectionCommon::TcpConnectionCommon(boost::asio::io_context& ioContext,
                                         RemoteTcpEndpoint remote, TcpMessageFactory& factory,
                                         std::shared_ptr<TLSContext> tlsContext,
                                         std::shared_ptr<const TcpTransportConfig> config)
    : messageFactory(factory)
    , tlsContext(std::move(tlsContext))
    , remote(std::move(remote))
    , strand(boost::asio::make_strand(ioContext))
    , socket(std::make_unique<Socket>(ioContext))
    , config(config ? std::move(config) : DefaultConfig())
    , connectTimer(ioContext)
    , inactivityTimer(ioContext)
{}

TcpConnectionCommon::TcpConnectionCommon(std::unique_ptr<Socket> accepted,
                                         TcpMessageFactory& factory)
    : messageFactory(factory)
    , strand(boost::asio::make_strand(ContextOf(*accepted)))
    , config(DefaultConfig())
    , connectTimer(ContextOf(*accepted))
    , inactivityTimer(ContextOf(*accepted))
{
    origin = ConnectionOrigin::Remote;
    acceptedAt = std::chrono::steady_clock::now();
    localEndpoint = accepted->local_endpoint();
    remote.endpoint = accepted->remote_endpoint();
    remote.name = EndpointToString(remote.endpoint);
    socket = std::move(accepted);
    socket->set_option(boost::asio::ip::tcp::no_delay(true));
    state = ConnectionState::Connected;
}

TcpConnectionCommon::~TcpConnectionCommon() = default;

const TcpTransportConfig& TcpConnectionCommon::Config() const
{
    return *config;
}

void TcpConnectionCommon::SetCallbacks(const TcpConnectionCallbacks& newCallbacks)
{
    callbacks.OnConnected = newCallbacks.OnConnected;
    callbacks.OnDisconnected = newCallbacks.OnDisconnected;
    callbacks.OnMessageReceived = newCallbacks.OnMessageReceived;
    callbacks.OnSendCompleted = newCallbacks.OnSendCompleted;
}

void TcpConnectionCommon::Connect(std::int32_t timeoutMs, bool useTimeout)
{
    std::lock_guard guard(mutex);
    if (state != ConnectionState::Initialized)
    {
        return;
    }
    origin = ConnectionOrigin::Local;
    state = ConnectionState::Connecting;
    DoConnect(useTimeout ? timeoutMs : static_cast<std::int32_t>(Config().connectTimeoutMs));
}

void TcpConnectionCommon::DoConnect(std::int32_t timeoutMs)
{
    try
    {
        LogLine(LogLevel::Debug, "Connecting to ", remote.name, " ...");
        ArmConnectTimer(timeoutMs);
        AsyncConnect();
    }
    catch (...)
    {
        LogLine(LogLevel::Debug, "Failed to connect to ", remote.name, ": ",
                CurrentExceptionText());
        state = ConnectionState::Initialized;
        ++connectTimerGeneration;
        connectTimer.cancel();
    }
}

void TcpConnectionCommon::AsyncConnect()
{
    if (!socket)
    {
        // The socket of an earlier connect was handed over to another connection.
        socket = std::make_unique<Socket>(strand.get_inner_executor().context());
    }
    if (!socket->is_open())
    {
        socket->open(remote.endpoint.protocol());
    }
    // On the strand, as the handshake's completion: a close (which runs there too) cannot come
    // between the completion's look at its connect and what it does to the connection.
    socket->async_connect(
        remote.endpoint,
        boost::asio::bind_executor(strand, [self = Self(), generation = connectGeneration](
                                               const boost::system::error_code& error) {
            self->OnTcpConnect(error, generation);
        }));
}

void TcpConnectionCommon::OnTcpConnect(const boost::system::error_code& error)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(mutex);
        generation = connectGeneration;
    }
    OnTcpConnect(error, generation);
}

bool TcpConnectionCommon::IsCurrentConnect(std::uint64_t generation)
{
    std::lock_guard guard(mutex);
    return generation == connectGeneration;
}

void TcpConnectionCommon::OnTcpConnect(const boost::system::error_code& error,
                                       std::uint64_t generation)
{
    ExecuteGuarded(
        [&] {
            LogLine(LogLevel::Trace, "OnTcpConnect ", remote.name, "...");
            // The connect of an attempt that is over was aborted with its socket, or came too
            // late: the same object may be connecting again, and that attempt is not this one's.
            const bool current = IsCurrentConnect(generation);
            if (error)
            {
                LogWithDescription(LogLevel::Debug, *this, "TCP Connection failed for ", ": ",
                                   error.message());
                if (current)
                {
                    Disconnect();
                }
                return;
            }
            if (!current)
            {
                return;
            }
            if (tlsContext)
            {
                std::lock_guard guard(mutex);
                if (origin == ConnectionOrigin::Local && state == ConnectionState::Connecting)
                {
                    StartTLSClientHandshake();
                }
                return;
            }
            if (!OnConnectionEstablished())
            {
                Disconnect();
            }
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

void TcpConnectionCommon::MakeTlsStream()
{
    tlsStream = std::make_shared<TlsStream>(*socket, tlsContext->Context());
    tlsContext->HandleSession(tlsStream->native_handle());
}

void TcpConnectionCommon::StartTLSClientHandshake()
{
    LogLine(LogLevel::Trace, "Doing SSL handshake ", remote.name, "...");
    MakeTlsStream();
    tlsStream->async_handshake(
        boost::asio::ssl::stream_base::client,
        BindHoldingTlsStream(strand, [self = Self(), generation = connectGeneration](
                                         const boost::system::error_code& error) {
            self->OnTLSClientHandshake(error, generation);
        }));
}

void TcpConnectionCommon::StartTLSServerHandshake()
{
    MakeTlsStream();
    tlsStream->async_handshake(
        boost::asio::ssl::stream_base::server,
        BindHoldingTlsStream(strand, [self = Self()](const boost::system::error_code& error) {
            self->OnTLSServerHandshake(error);
        }));
}

bool TcpConnectionCommon::OnConnectionEstablished()
{
    {
        std::lock_guard guard(mutex);
        if (state != ConnectionState::Connecting)
        {
            return false;
        }
        ++connectTimerGeneration;
        connectTimer.cancel();
        socket->set_option(boost::asio::ip::tcp::no_delay(true));
        state = ConnectionState::Connected;
        localEndpoint = socket->local_endpoint();
        LogWithDescription(LogLevel::Debug, *this, "New connection ", " established.");
        PrepareWriteHandler();
    }
    ArmInactivityTimer();
    callbacks.OnConnected(this);
    return true;
}

void TcpConnectionCommon::ArmConnectTimer(std::int32_t timeoutMs)
{
    auto self = Self();
    const std::uint64_t generation = ++connectTimerGeneration;
    connectTimer.expires_after(std::chrono::milliseconds(timeoutMs));
    connectTimer.async_wait([self, generation](const boost::system::error_code& error) {
        self->OnConnectTimeout(error, generation);
    });
}

void TcpConnectionCommon::OnConnectTimeout(const boost::system::error_code& error,
                                           std::uint64_t generation)
{
    {
        std::lock_guard guard(mutex);
        if (error == boost::asio::error::operation_aborted ||
            generation != connectTimerGeneration || state != ConnectionState::Connecting)
        {
            return;
        }
        LogLine(LogLevel::Debug, "Failed to connect to ", remote.name, ": timeout");
    }
    Disconnect();
}

void TcpConnectionCommon::StartAccepted(std::shared_ptr<const TcpTransportConfig> newConfig,
                                        std::shared_ptr<TLSContext> newTlsContext)
{
    {
        std::lock_guard guard(mutex);
        config = newConfig ? std::move(newConfig) : DefaultConfig();
        tlsContext = std::move(newTlsContext);
    }
    ArmInactivityTimer();
    if (tlsContext)
    {
        std::lock_guard guard(mutex);
        if (origin == ConnectionOrigin::Remote && state == ConnectionState::Connected)
        {
            StartTLSServerHandshake();
        }
        return;
    }
    callbacks.OnConnected(this);
}

void TcpConnectionCommon::StartReading()
{
    LogLine(LogLevel::Trace, "StartReading ", remote.name, " ...");
    std::lock_guard guard(mutex);
    if (state != ConnectionState::Connected)
    {
        return;
    }
    PrepareWriteHandler();
    if (!incomingMessage)
    {
        incomingMessage = messageFactory.Create();
    }
    StartReadHeader();
}

void TcpConnectionCommon::PrepareWriteHandler()
{
    if (writeHandler)
    {
        return;
    }
    writeHandler = [self = Self(), generation = connectGeneration](
                       const boost::system::error_code& error, std::size_t bytes) {
        self->EndSendMessageGuarded(error, bytes, generation);
    };
    // A frame left from an earlier connect lost its read with that connect's socket.
    incomingMessage.reset();
    PrepareReadHandlers();
}

void TcpConnectionCommon::RestartInactivityTimer()
{
    ArmInactivityTimer();
}

void TcpConnectionCommon::ArmInactivityTimer()
{
    std::lock_guard guard(mutex);
    inactivityDeadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<std::int32_t>(Config().inactivityTimeoutMs));
    if (origin == ConnectionOrigin::Remote && messagesReceived == 0)
    {
        // Counted from the acceptance, not from the latest header: a peer that sends headers
        // and never a whole frame gets no more time.
        inactivityDeadline =
            std::min(inactivityDeadline,
                     acceptedAt + std::chrono::milliseconds(Config().firstFrameTimeoutMs));
    }
    // Moving the timer for every frame cost a cancelled wait and a timer update (a system call)
    // each; a wait that ends no later than the new deadline is left running instead, and its
    // handler waits again for the rest.
    if (inactivityWaiting && inactivityTimer.expiry() <= inactivityDeadline)
    {
        return;
    }
    WaitForInactivityDeadline();
}

void TcpConnectionCommon::WaitForInactivityDeadline()
{
    auto self = Self();
    const std::uint64_t generation = ++inactivityTimerGeneration;
    inactivityWaiting = true;
    inactivityTimer.expires_at(inactivityDeadline);
    inactivityTimer.async_wait([self, generation](const boost::system::error_code& error) {
        self->OnInactivityTimeout(error, generation);
    });
}

void TcpConnectionCommon::OnInactivityTimeout(const boost::system::error_code& error,
                                              std::uint64_t generation)
{
    {
        std::lock_guard guard(mutex);
        if (error == boost::asio::error::operation_aborted ||
            generation != inactivityTimerGeneration)
        {
            return;
        }
        inactivityWaiting = false;
        if (std::chrono::steady_clock::now() < inactivityDeadline)
        {
            // A frame came while this wait ran.
            WaitForInactivityDeadline();
            return;
        }
    }
    Disconnect();
    LogWithDescription(LogLevel::Trace, *this, "Connection ", " disconnected due to inactivity");
}

void TcpConnectionCommon::CancelTimers()
{
    ++inactivityTimerGeneration;
    inactivityWaiting = false;
    inactivityTimer.cancel();
    ++connectTimerGeneration;
    connectTimer.cancel();
}

void TcpConnectionCommon::OnReadFailed(const boost::system::error_code& error,
                                       std::uint64_t expected, std::uint64_t actual)
{
    std::lock_guard guard(mutex);
    if (state != ConnectionState::Initialized && state != ConnectionState::Disconnecting)
    {
        if (error)
        {
            LogWithDescription(LogLevel::Debug, *this, "Connection ", " failed on receive: (",
                               error.value(), ") ", error.message());
        }
        else
        {
            LogWithDescription(LogLevel::Debug, *this, "Connection ", " failed on receive: (",
                               error.value(), ") expected = ", expected, ", actual = ", actual);
        }
    }
    incomingMessage.reset();
}

void TcpConnectionCommon::DropIncomingMessage()
{
    std::lock_guard guard(mutex);
    incomingMessage.reset();
}

void TcpConnectionCommon::OnMessageRead(bool ok, std::uint64_t bytes)
{
    if (!ok)
    {
        Disconnect();
        return;
    }
    std::unique_ptr<TcpMessage> message;
    {
        std::lock_guard guard(mutex);
        ++messagesReceived;
        bytesReceived += bytes;
        if (messagesReceived == 1 && origin == ConnectionOrigin::Remote)
        {
            // The first frame's deadline gives way to the inactivity time.
            ArmInactivityTimer();
        }
        message = std::move(incomingMessage);
        if (state == ConnectionState::Connected)
        {
            // The next header read is pending before the owner sees this frame.
            incomingMessage = messageFactory.Create();
            StartReadHeader();
        }
    }
    callbacks.OnMessageReceived(this, message);
}

void TcpConnectionCommon::SendMessage(std::unique_ptr<TcpMessage> message)
{
    const bool sent = DoSendMessage(message);
    message.reset();
    if (!sent)
    {
        Disconnect();
    }
}

bool TcpConnectionCommon::DoSendMessage(std::unique_ptr<TcpMessage>& message)
{
    {
        std::lock_guard guard(mutex);
        try
        {
            if (state == ConnectionState::Connected)
            {
                // The owner waits for OnSendCompleted before it sends again; an earlier message
                // still here was handed back already.
                {
                    std::lock_guard pendingGuard(pendingWriteLock);
                    outgoingMessage = std::move(message);
                    pendingBytes = 0;
                    pendingFrames = 0;
                    // The owner may hand over several frames at once.
                    for (TcpMessage* frame = outgoingMessage.get(); frame != nullptr;
                         frame = frame->following.get())
                    {
                        pendingTail = frame;
                        pendingBytes += frame->GetHeaderSize() + frame->bodyLength;
                        ++pendingFrames;
                    }
                    pendingWriteOpen = true;
                }
                // Posted, never run here: the owner calls with its own lock held (and from a
                // write's completion, inside the strand), and the write's system call must not
                // keep the actor threads that hand frames over waiting for that lock. Frames
                // handed over until the write begins join it.
                boost::asio::post(strand,
                                  [self = Self()] { self->WriteOutgoingMessage(false, 0); });
                return true;
            }
        }
        catch (...)
        {
            LogWithDescription(LogLevel::Debug, *this, "Connection ",
                               " failed on send: ", CurrentExceptionText());
            return false;
        }
    }
    // Handed back without the mutex, as from every other place: an owner that takes a lock of
    // its own in the callback must not find this one held.
    callbacks.OnSendCompleted(this, message);
    return false;
}

bool TcpConnectionCommon::AppendToPendingWrite(std::unique_ptr<TcpMessage>& message)
{
    // Only the pending write's own lock: the connection's mutex may be held by the I/O thread
    // through a read, and the actor thread handing the frame over would wait for it.
    std::lock_guard pendingGuard(pendingWriteLock);
    if (!pendingWriteOpen || pendingBytes >= MaxWriteBatchBytes ||
        pendingFrames >= MaxWriteBatchFrames)
    {
        return false;
    }
    pendingTail->following = std::move(message);
    pendingTail = pendingTail->following.get();
    pendingBytes += pendingTail->GetHeaderSize() + pendingTail->bodyLength;
    ++pendingFrames;
    return true;
}

void TcpConnectionCommon::ClosePendingWrite()
{
    std::lock_guard pendingGuard(pendingWriteLock);
    pendingWriteOpen = false;
    pendingTail = nullptr;
}

void TcpConnectionCommon::WriteOutgoingMessage(bool deferred, std::size_t framesWhenDeferred)
{
    TransportLoop* loop = TransportLoop::OnThisThread();
    if (!deferred && loop != nullptr && loop->ShouldDeferWrite())
    {
        // The transport's thread begins the write once it has run what is ready: frames that
        // actors hand over meanwhile (often the answers to what it just delivered) join this
        // write instead of each taking a write of its own.
        std::size_t frames = 0;
        {
            std::lock_guard pendingGuard(pendingWriteLock);
            frames = pendingFrames;
        }
        loop->Defer([self = Self(), frames] {
            boost::asio::dispatch(self->strand,
                                  [self, frames] { self->WriteOutgoingMessage(true, frames); });
        });
        return;
    }
    ByteRanges ranges;
    std::optional<BoundWriteHandler> handler;
    {
        std::lock_guard guard(mutex);
        // A step may find the write begun by another: a deferred one that outlived its
        // connect's end takes up the next connect's frames, whose own step then finds them
        // under way. Each frame is written once.
        if (!outgoingMessage || !writeHandler || writeInProgress)
        {
            return;
        }
        if (deferred && loop != nullptr)
        {
            std::lock_guard pendingGuard(pendingWriteLock);
            loop->RecordDeferredWrite(pendingFrames > framesWhenDeferred);
        }
        // From here on no frame joins: the ranges below are the write's.
        ClosePendingWrite();
        writeInProgress = true;
        for (TcpMessage* frame = outgoingMessage.get(); frame != nullptr;
             frame = frame->following.get())
        {
            const auto header = frame->GetHeaderBuffer();
            ranges.emplace_back(header.data(), header.size());
            if (frame->optionLength != 0 && frame->optionBuffer)
            {
                ranges.emplace_back(frame->optionBuffer->GetBegin(), frame->optionLength);
            }
            if (frame->bodyLength != 0 && frame->bodyBuffer)
            {
                ranges.emplace_back(frame->bodyBuffer->GetBegin(), frame->bodyLength);
            }
        }
        handler.emplace(boost::asio::bind_executor(strand, writeHandler));
    }
    // Started without the mutex: a socket write tries its system call at once, and a read
    // completion or an owner's look at the state would wait that long for it. The stream stays:
    // it is replaced or closed only before a connect's first write or by the close, which runs
    // on this strand after this step; a disconnect meanwhile moves the frames aside for the
    // write to finish with (EndConnect).
    AsyncWrite(ranges, std::move(*handler));
}

void TcpConnectionCommon::EndSendMessageGuarded(const boost::system::error_code& error,
                                                std::size_t bytes, std::uint64_t generation)
{
    ExecuteGuarded(
        [&] {
            const WriteEnd end = EndSendMessage(error, bytes, generation);
            if (end == WriteEnd::Complete)
            {
                std::unique_ptr<TcpMessage> none;
                callbacks.OnSendCompleted(this, none);
                return;
            }
            LogWithDescription(LogLevel::Debug, *this, "", "EndSendMessage failed");
            if (end == WriteEnd::Failed)
            {
                Disconnect();
            }
        },
        [this](const std::string& report) {
            LogWithDescription(LogLevel::Debug, *this, "", "Error while sending ", report);
            Disconnect();
        },
        ExceptionDetails::Detailed);
}

TcpConnectionCommon::WriteEnd
TcpConnectionCommon::EndSendMessage(const boost::system::error_code& error, std::size_t bytes,
                                    std::uint64_t generation)
{
    std::lock_guard guard(mutex);
    if (generation != connectGeneration)
    {
        // A disconnect here could only hit the connect that came after this write's.
        closedWrites.erase(generation);
        return WriteEnd::Stale;
    }
    writeInProgress = false;
    const bool connected = state == ConnectionState::Connected;
    if (!connected)
    {
        // A copy went back to the owner when the connection was disconnected.
        outgoingMessage.reset();
    }
    if (error)
    {
        LogWithDescription(LogLevel::Debug, *this, "Connection ",
                           " failed on send: ", error.message());
        DropWrittenFrames(bytes);
        return WriteEnd::Failed;
    }
    if (!connected || !outgoingMessage)
    {
        return WriteEnd::Failed;
    }
    std::uint64_t expected = 0;
    std::uint64_t frames = 0;
    for (const TcpMessage* frame = outgoingMessage.get(); frame != nullptr;
         frame = frame->following.get())
    {
        expected += frame->GetHeaderSize() + frame->bodyLength;
        ++frames;
    }
    if (bytes != expected)
    {
        // The message stays outgoing: the disconnect that follows hands it back.
        LogWithDescription(LogLevel::Debug, *this, "Connection ",
                           " failed on send: expected = ", expected, ", actual = ", bytes);
        DropWrittenFrames(bytes);
        return WriteEnd::Failed;
    }
    outgoingMessage.reset();
    messagesSent += frames;
    bytesSent += bytes;
    LogWithDescription(LogLevel::Trace, *this, "", " message sent, bytes: ", expected);
    return WriteEnd::Complete;
}

void TcpConnectionCommon::DropWrittenFrames(std::uint64_t bytes)
{
    std::uint64_t written = 0;
    while (outgoingMessage)
    {
        const std::uint64_t size = outgoingMessage->GetHeaderSize() + outgoingMessage->bodyLength;
        if (written + size > bytes)
        {
            return;
        }
        written += size;
        ++messagesSent;
        bytesSent += size;
        outgoingMessage = std::move(outgoingMessage->following);
    }
}

void TcpConnectionCommon::Disconnect()
{
    DisconnectInternal();
}

void TcpConnectionCommon::DisconnectInternal()
{
    ExecuteGuarded(
        [&] {
            std::unique_ptr<TcpMessage> pending;
            const bool closed = CloseInternal(pending);
            if (pending)
            {
                callbacks.OnSendCompleted(this, pending);
            }
            if (closed)
            {
                callbacks.OnDisconnected(this);
            }
        },
        [](const std::string& report) {
            ExecuteSafe([&] { LogLine(LogLevel::Error, "Disconnect failed, reason: ", report); });
        },
        ExceptionDetails::Detailed);
}

bool TcpConnectionCommon::CloseInternal(std::unique_ptr<TcpMessage>& pending)
{
    std::lock_guard guard(mutex);
    if (state == ConnectionState::Initialized || state == ConnectionState::Disconnecting)
    {
        pending.reset();
        return false;
    }
    ClosePendingWrite();
    if (writeInProgress)
    {
        // The running write still reads the outgoing message's buffers.
        pending = outgoingMessage ? CloneFrames(*outgoingMessage) : nullptr;
    }
    else
    {
        pending = std::move(outgoingMessage);
    }
    CancelTimers();
    state = ConnectionState::Disconnecting;
    try
    {
        if (closeInline)
        {
            Close();
        }
        else
        {
            AsyncClose();
        }
        LogWithDescription(LogLevel::Debug, *this, "Connection ", " closed.");
    }
    catch (...)
    {
        LogWithDescription(LogLevel::Debug, *this, "Connection ",
                           " failed to close: ", CurrentExceptionText());
    }
    EndConnect();
    return true;
}

void TcpConnectionCommon::EndConnect()
{
    ClosePendingWrite();
    if (writeInProgress)
    {
        closedWrites[connectGeneration] = std::move(outgoingMessage);
        writeInProgress = false;
    }
    ++connectGeneration;
    // Drops the connection's references to itself.
    writeHandler = nullptr;
    ResetReadHandlers();
}

void TcpConnectionCommon::Close()
{
    std::lock_guard guard(mutex);
    DEBUG_POINT("TcpConnection.Close");
    LogWithDescription(LogLevel::Debug, *this, "Closing socket ", "");
    if (socket)
    {
        boost::system::error_code error;
        socket->shutdown(Socket::shutdown_both, error);
        if (error && error != boost::asio::error::not_connected)
        {
            LogWithDescription(LogLevel::Info, *this, "Unexpected error when closing ",
                               ": code = ", error.category().name(), ":", error.value(),
                               ", message = ", error.message());
        }
        socket->close(error);
    }
    LogWithDescription(LogLevel::Debug, *this, "Closed socket ", "");
    state = ConnectionState::Initialized;
}

void TcpConnectionCommon::AsyncClose()
{
    boost::asio::dispatch(strand, [self = Self()] {
        ExecuteGuarded([&] { self->Close(); },
                       [](const std::string& report) {
                           LogLine(LogLevel::Error, "Failed to async close connection: ", report);
                       },
                       ExceptionDetails::Detailed);
    });
}

bool TcpConnectionCommon::IsConnected()
{
    std::lock_guard guard(mutex);
    return state == ConnectionState::Connected;
}

ConnectionState TcpConnectionCommon::GetState()
{
    std::lock_guard guard(mutex);
    return state;
}

ConnectionOrigin TcpConnectionCommon::GetOrigin()
{
    std::lock_guard guard(mutex);
    return origin;
}

const RemoteTcpEndpoint& TcpConnectionCommon::GetRemoteName()
{
    return remote;
}

std::string TcpConnectionCommon::GetDescription()
{
    const TcpConnectionStatistics statistics = GetStatistics();
    std::string text;
    if (statistics.localEndpoint != boost::asio::ip::tcp::endpoint())
    {
        text = EndpointToString(statistics.localEndpoint);
    }
    switch (statistics.origin)
    {
    case ConnectionOrigin::Local:
        text += " -> ";
        break;
    case ConnectionOrigin::Remote:
        text += " <- ";
        break;
    case ConnectionOrigin::None:
        text += " ? ";
        break;
    }
    return text + statistics.remoteEndpoint.name;
}

std::unique_ptr<TcpConnectionCommon::Socket> TcpConnectionCommon::DetachSocket()
{
    std::lock_guard guard(mutex);
    if (state != ConnectionState::Connected)
    {
        return nullptr;
    }
    EndConnect();
    // The timers' waits would otherwise keep this connection alive until they expire.
    CancelTimers();
    state = ConnectionState::Initialized;
    tlsStream.reset();
    return std::move(socket);
}

bool TcpConnectionCommon::AdoptSocket(std::unique_ptr<Socket>& adopted)
{
    std::lock_guard guard(mutex);
    if (state == ConnectionState::Connected)
    {
        return false;
    }
    tlsStream.reset();
    if (socket)
    {
        boost::system::error_code ignored;
        socket->close(ignored);
    }
    socket = std::move(adopted);
    return true;
}
