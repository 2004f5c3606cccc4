/*
 * Drives the receiving side of a connection and starts its writes, over the bare socket or the TLS
 * stream. A frame goes round a loop on the strand: StartReadHeader, the header's completion, one
 * or more body steps, then OnMessageRead, which starts the next header and hands the frame to the
 * owner. The steps decide under the mutex and return a ReadStep; their Guarded wrappers act on it
 * once the mutex is free, because disconnects and deliveries call back into the owner. The reads
 * capture connectGeneration, which EndConnect moves on, so a completion of an ended connect leaves
 * the next one alone.
 */
#include "Actors/TcpTransport/TcpConnection.h"

#include "Common/BasicTypes/ExecuteGuarded.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include <algorithm>

namespace TcpConnectionLocal {

constexpr const char* loggerName = "Tcp.Connection";
// The first step of a body buffer; each further step doubles it.
constexpr std::uint64_t firstBodyStep = 65536;

} // namespace TcpConnectionLocal

TcpConnection::TcpConnection(boost::asio::io_context& ioContext, RemoteTcpEndpoint remote,
                             TcpMessageFactory& factory, std::shared_ptr<TLSContext> tlsContext,
                             std::shared_ptr<const TcpTransportConfig> config)
    : TcpConnectionCommon(ioContext, std::move(remote), factory, std::move(tlsContext),
                          std::move(config))
    , Logger(TcpConnectionLocal::loggerName)
{
    if (IsEnabled(LogLevel::Debug))
    {
        // The origin is still None and no local endpoint is known here, so the description reads "
        // ? " followed by the remote name.
        Log(LogLevel::Debug, "New connection ", GetDescription(), " accepted.");
    }
}

// The base constructor asks the socket for both endpoints and throws if it cannot give them, for
// instance when the peer has already gone.
TcpConnection::TcpConnection(std::unique_ptr<Socket> socket, TcpMessageFactory& factory)
    : TcpConnectionCommon(std::move(socket), factory)
    , Logger(TcpConnectionLocal::loggerName)
{}

TcpConnection::~TcpConnection()
{
    // AsyncClose would need a strong reference to this object, which can no longer be had during
    // destruction, so the close runs on this thread. It has to happen in this destructor: the
    // base's would no longer reach the overrides of GetStatistics and ResetReadHandlers.
    closeInline = true;
    DisconnectInternal();
    headerReadHandler = nullptr;
    bodyReadHandler = nullptr;
}

TcpConnectionStatistics TcpConnection::GetStatistics()
{
    // Often taken a second time by the same thread: OnReadFailed, for one, builds its log line
    // through GetDescription while it holds the mutex. The mutex must stay re-entrant.
    std::lock_guard guard(mutex);
    TcpConnectionStatistics statistics;
    if (!HasSocket())
    {
        return statistics;
    }
    statistics.origin = origin;
    statistics.state = state;
    statistics.localEndpoint = localEndpoint;
    statistics.remoteEndpoint = remote;
    statistics.bytesSent = bytesSent;
    statistics.bytesReceived = bytesReceived;
    statistics.messagesSent = messagesSent;
    statistics.messagesReceived = messagesReceived;
    return statistics;
}

std::shared_ptr<TcpConnectionBase> TcpConnection::SharedFromThis()
{
    return Self();
}

// Called through PrepareWriteHandler, once per connect. With EndConnect moving the generation from
// 3 to 4, a read completing late still passes 3 and is recognised as Stale.
void TcpConnection::PrepareReadHandlers()
{
    auto self = std::static_pointer_cast<TcpConnection>(Self());
    const std::uint64_t generation = connectGeneration;
    headerReadHandler = [self, generation](const boost::system::error_code& error,
                                           std::size_t bytes) {
        self->EndMessageHeaderReadGuarded(error, bytes, generation);
    };
    bodyReadHandler = [self, generation](const boost::system::error_code& error,
                                         std::size_t bytes) {
        self->EndOptHeaderAndBodyReadGuarded(error, bytes, generation);
    };
}

// Breaks the cycle of connection, handler and connection, which would otherwise keep the object
// alive for good. A read already under way has its own copy of the handler and still completes.
void TcpConnection::ResetReadHandlers()
{
    headerReadHandler = nullptr;
    bodyReadHandler = nullptr;
}

void TcpConnection::OnTLSClientHandshake(const boost::system::error_code& error,
                                         std::uint64_t generation)
{
    ExecuteGuarded(
        [&] {
            // A handshake that its connect's close aborted must not end the next connect.
            const bool current = IsCurrentConnect(generation);
            if (!error && current && OnConnectionEstablished())
            {
                return;
            }
            if (IsEnabled(LogLevel::Debug))
            {
                Log(LogLevel::Debug, "TLS client handshake failed for ", GetDescription(), ": ",
                    error.message());
            }
            if (current)
            {
                // Also reached without an error, when OnConnectionEstablished finds that the state
                // has left Connecting.
                Disconnect();
            }
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

void TcpConnection::OnTLSServerHandshake(const boost::system::error_code& error)
{
    ExecuteGuarded(
        [&] {
            if (error)
            {
                if (IsEnabled(LogLevel::Debug))
                {
                    Log(LogLevel::Debug, "TLS server handshake failed for ", GetDescription(), ": ",
                        error.message());
                }
                Disconnect();
                return;
            }
            if (IsEnabled(LogLevel::Debug))
            {
                Log(LogLevel::Debug, "TLS server handshake succeeded for ", GetDescription());
            }
            // An accepted connection has been Connected since its construction, so success changes
            // no state here, unlike the client's side, which goes through OnConnectionEstablished.
            callbacks.OnConnected(this);
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

void TcpConnection::StartReadHeader()
{
    // Runs at once when the caller is already on the strand, otherwise later. Callers hold the
    // mutex, which makes reading connectGeneration for the capture sound and means the lambda may
    // lock it again.
    boost::asio::dispatch(strand, [self = std::static_pointer_cast<TcpConnection>(Self()),
                                   generation = connectGeneration] {
        std::lock_guard guard(self->mutex);
        // A start queued before its connect ended must not read for the next one.
        if (generation != self->connectGeneration || !self->headerReadHandler ||
            !self->incomingMessage || !self->HasSocket())
        {
            return;
        }
        const auto header = self->incomingMessage->GetHeaderBuffer();
        const auto buffer = boost::asio::buffer(header.data(), header.size());
        // On the strand: a TLS stream must never run a read and a write side by side.
        if (self->HasTlsStream())
        {
            boost::asio::async_read(
                self->GetTlsStream(), buffer,
                self->BindHoldingTlsStream(self->strand, self->headerReadHandler));
        }
        else
        {
            boost::asio::async_read(self->GetSocket(), buffer,
                                    boost::asio::bind_executor(self->strand,
                                                               self->headerReadHandler));
        }
    });
}

void TcpConnection::EndMessageHeaderReadGuarded(const boost::system::error_code& error,
                                                std::size_t bytes, std::uint64_t generation)
{
    ExecuteGuarded(
        [&] {
            // More and Stale need no action: either another read will complete, or the connect is
            // over.
            const ReadStep step = EndMessageHeaderRead(error, bytes, generation);
            if (step == ReadStep::Failed)
            {
                Disconnect();
            }
            else if (step == ReadStep::Buffered)
            {
                ReadBufferedBody(generation);
            }
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

TcpConnection::ReadStep TcpConnection::EndMessageHeaderRead(const boost::system::error_code& error,
                                                            std::size_t bytes,
                                                            std::uint64_t generation)
{
    std::lock_guard guard(mutex);
    if (generation != connectGeneration)
    {
        // Aborted with its connect's socket: a disconnect here could only hit the next connect.
        return ReadStep::Stale;
    }
    if (!incomingMessage)
    {
        return ReadStep::Failed;
    }
    const std::uint64_t expected = incomingMessage->GetHeaderSize();
    if (error || bytes != expected)
    {
        OnReadFailed(error, expected, bytes);
        return ReadStep::Failed;
    }
    if (!incomingMessage->ParseHeader())
    {
        // Without a valid header the length of the frame is unknown, and so is the place where the
        // next one starts; the stream cannot be picked up again and the connection ends.
        DropIncomingMessage();
        return ReadStep::Failed;
    }
    bytesReceived += expected;
    // The steps of the body do not restart the timer, so the rest of the frame has to arrive
    // within the time counted from its header.
    RestartInactivityTimer();
    return StartReadOptHeaderAndBody();
}

TcpConnection::ReadStep TcpConnection::StartReadOptHeaderAndBody()
{
    if (!IsConnected())
    {
        // No read was started: a close is already in progress, and More merely keeps the caller
        // from doing anything further.
        return ReadStep::More;
    }
    TcpMessage& frame = *incomingMessage;
    std::vector<boost::asio::mutable_buffer> ranges;
    if (frame.optionLength > 0)
    {
        // A buffer that is already there is kept if it is large enough; the range below is cut to
        // optionLength, not to the buffer's size.
        if (!frame.optionBuffer || frame.optionBuffer->GetSize() < frame.optionLength)
        {
            frame.optionBuffer = std::make_unique<MutableBuffer>(frame.optionLength);
        }
        ranges.emplace_back(frame.optionBuffer->GetData(), frame.optionLength);
    }
    // A peer may announce up to MaxTcpBodyLength and send nothing: the buffer holds only a step
    // more than what has arrived.
    const std::uint64_t first = std::min(frame.bodyLength, TcpConnectionLocal::firstBodyStep);
    if (!frame.bodyBuffer)
    {
        frame.bodyBuffer = std::make_unique<MutableBuffer>(first);
    }
    else
    {
        frame.bodyBuffer->SetBufferSize(first);
    }
    ranges.emplace_back(frame.bodyBuffer->GetData(), first);
    bodyFilled = 0;
    bodyPartUnderWay = first;
    // With neither option area nor body this is 0, and the completion accepts a read of 0 bytes.
    readUnderWay = frame.optionLength + first;
    // The sender writes a frame whole, so its header and the rest usually come in one record,
    // which the header's read has already decrypted: an asynchronous read of what the stream
    // holds would complete only at the event loop's next round. Not while a write is under way:
    // a read that had to answer the peer (a key update) would write beside it.
    if (HasTlsStream() && !IsWriteUnderWay() &&
        SSL_pending(GetTlsStream().native_handle()) >= static_cast<int>(readUnderWay))
    {
        // An option area of 16 bytes and a body of 1000 get here once 1016 decrypted bytes are
        // pending. The ranges wait in the member because the read happens after the caller has
        // released the mutex.
        bufferedRanges = std::move(ranges);
        return ReadStep::Buffered;
    }
    AsyncReadBody(std::move(ranges));
    return ReadStep::More;
}

void TcpConnection::ReadBufferedBody(std::uint64_t generation)
{
    boost::system::error_code error;
    std::size_t bytes = 0;
    {
        std::lock_guard guard(mutex);
        // As for a read started on the strand: a disconnect since the header drops it.
        if (generation != connectGeneration || !bodyReadHandler || !HasTlsStream())
        {
            return;
        }
        // Does not wait for the network, since the bytes are already decrypted. Writes begin on
        // the strand too, so none can have started since IsWriteUnderWay was checked.
        bytes = boost::asio::read(GetTlsStream(), bufferedRanges, error);
        bufferedRanges.clear();
    }
    // Called after the mutex is released, as it may deliver the frame to the owner.
    EndOptHeaderAndBodyReadGuarded(error, bytes, generation);
}

void TcpConnection::ReadNextBodyStep()
{
    TcpMessage& frame = *incomingMessage;
    // A body of 200000 bytes is read as 65536, then 65536 up to 131072, then the last 68928.
    // bodyFilled is above 0 here, because a body that is not empty has a first step that is not
    // empty, so doubling always makes progress.
    const std::uint64_t size = std::min(frame.bodyLength, 2 * bodyFilled);
    frame.bodyBuffer->SetBufferSize(size);
    bodyPartUnderWay = size - bodyFilled;
    readUnderWay = bodyPartUnderWay;
    std::vector<boost::asio::mutable_buffer> ranges;
    // The pointer is taken after the resize, which must keep the bytes already read; the new part
    // goes right behind them.
    ranges.emplace_back(frame.bodyBuffer->GetData() + bodyFilled, bodyPartUnderWay);
    AsyncReadBody(std::move(ranges));
}

void TcpConnection::AsyncReadBody(std::vector<boost::asio::mutable_buffer> ranges)
{
    boost::asio::dispatch(strand, [self = std::static_pointer_cast<TcpConnection>(Self()),
                                   generation = connectGeneration, ranges = std::move(ranges)] {
        std::lock_guard guard(self->mutex);
        // The ranges are bare pointers into the frame's buffers, and the next connect discards
        // that frame, so the generation is checked before they are used.
        if (generation != self->connectGeneration || !self->bodyReadHandler || !self->HasSocket())
        {
            return;
        }
        if (self->HasTlsStream())
        {
            boost::asio::async_read(
                self->GetTlsStream(), ranges,
                self->BindHoldingTlsStream(self->strand, self->bodyReadHandler));
        }
        else
        {
            boost::asio::async_read(self->GetSocket(), ranges,
                                    boost::asio::bind_executor(self->strand,
                                                               self->bodyReadHandler));
        }
    });
}

void TcpConnection::EndOptHeaderAndBodyReadGuarded(const boost::system::error_code& error,
                                                   std::size_t bytes, std::uint64_t generation)
{
    ExecuteGuarded(
        [&] {
            std::uint64_t frameBytes = 0;
            const ReadStep outcome = EndOptHeaderAndBodyRead(error, bytes, generation, frameBytes);
            if (outcome == ReadStep::Complete || outcome == ReadStep::Failed)
            {
                // Starts the next header read before delivering. An asynchronous read never
                // completes inside the call that starts it, so a run of buffered frames does not
                // deepen the stack.
                OnMessageRead(outcome == ReadStep::Complete, frameBytes);
            }
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

TcpConnection::ReadStep
TcpConnection::EndOptHeaderAndBodyRead(const boost::system::error_code& error, std::size_t bytes,
                                       std::uint64_t generation, std::uint64_t& frameBytes)
{
    std::lock_guard guard(mutex);
    if (generation != connectGeneration)
    {
        return ReadStep::Stale;
    }
    if (!incomingMessage)
    {
        return ReadStep::Failed;
    }
    if (error || bytes != readUnderWay)
    {
        OnReadFailed(error, readUnderWay, bytes);
        return ReadStep::Failed;
    }
    // Only the body's share counts: a first read of 116 bytes with a 16-byte option area adds 100.
    bodyFilled += bodyPartUnderWay;
    if (bodyFilled < incomingMessage->bodyLength)
    {
        ReadNextBodyStep();
        return ReadStep::More;
    }
    if (!incomingMessage->ParseOptions())
    {
        DropIncomingMessage();
        return ReadStep::Failed;
    }
    // The header's 8 bytes are left out, as EndMessageHeaderRead has counted them: 16 option and
    // 100 body bytes give 116 here and 124 in bytesReceived.
    frameBytes = incomingMessage->optionLength + incomingMessage->bodyLength;
    return ReadStep::Complete;
}

// The vector of ranges may go once this returns, but the memory it points to must last until the
// handler runs; outgoingMessage keeps it, or closedWrites after a disconnect.
void TcpConnection::AsyncWrite(const ByteRanges& ranges, BoundWriteHandler handler)
{
    if (HasTlsStream())
    {
        boost::asio::async_write(
            GetTlsStream(), ranges,
            BindHoldingTlsStream(handler.get_executor(), std::move(handler.get())));
    }
    else
    {
        boost::asio::async_write(GetSocket(), ranges, std::move(handler));
    }
}

// The result is already Connected but idle: StartAccepted arms its timer and StartReading begins
// the first read.
std::shared_ptr<TcpConnectionBase>
MakeAcceptedConnection(std::unique_ptr<boost::asio::ip::tcp::socket> socket,
                       TcpMessageFactory& factory)
{
    return std::make_shared<TcpConnection>(std::move(socket), factory);
}
