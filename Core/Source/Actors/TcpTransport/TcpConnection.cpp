#include "Actors/TcpTransport/TcpConnection.h"

#include "Common/BasicTypes/ExecuteGuarded.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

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
        Log(LogLevel::Debug, "New connection ", GetDescription(), " accepted.");
    }
}

TcpConnection::TcpConnection(std::unique_ptr<Socket> socket, TcpMessageFactory& factory)
    : TcpConnectionCommon(std::move(socket), factory)
    , Logger(TcpConnectionLocal::loggerName)
{}

TcpConnection::~TcpConnection()
{
    closeInline = true;
    DisconnectInternal();
    headerReadHandler = nullptr;
    bodyReadHandler = nullptr;
}

TcpConnectionStatistics TcpConnection::GetStatistics()
{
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

void TcpConnection::PrepareReadHandlers()
{
    auto self = std::static_pointer_cast<TcpConnection>(Self());
    headerReadHandler = [self](const boost::system::error_code& error, std::size_t bytes) {
        self->EndMessageHeaderReadGuarded(error, bytes);
    };
    bodyReadHandler = [self](const boost::system::error_code& error, std::size_t bytes) {
        self->EndOptHeaderAndBodyReadGuarded(error, bytes);
    };
}

void TcpConnection::ResetReadHandlers()
{
    headerReadHandler = nullptr;
    bodyReadHandler = nullptr;
}

void TcpConnection::OnTLSClientHandshake(const boost::system::error_code& error)
{
    ExecuteGuarded(
        [&] {
            if (!error && OnConnectionEstablished())
            {
                return;
            }
            if (IsEnabled(LogLevel::Debug))
            {
                Log(LogLevel::Debug, "TLS client handshake failed for ", GetDescription(), ": ",
                    error.message());
            }
            Disconnect();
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
            callbacks.OnConnected(this);
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

void TcpConnection::StartReadHeader()
{
    boost::asio::dispatch(strand, [self = std::static_pointer_cast<TcpConnection>(Self())] {
        std::lock_guard guard(self->mutex);
        if (!self->headerReadHandler || !self->incomingMessage || !self->HasSocket())
        {
            return;
        }
        const auto header = self->incomingMessage->GetHeaderBuffer();
        const auto buffer = boost::asio::buffer(header.data(), header.size());
        // On the strand: a TLS stream must never run a read and a write side by side.
        auto handler = boost::asio::bind_executor(self->strand, self->headerReadHandler);
        if (self->HasTlsStream())
        {
            boost::asio::async_read(self->GetTlsStream(), buffer, std::move(handler));
        }
        else
        {
            boost::asio::async_read(self->GetSocket(), buffer, std::move(handler));
        }
    });
}

void TcpConnection::EndMessageHeaderReadGuarded(const boost::system::error_code& error,
                                                std::size_t bytes)
{
    ExecuteGuarded(
        [&] {
            if (!EndMessageHeaderRead(error, bytes))
            {
                Disconnect();
            }
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

bool TcpConnection::EndMessageHeaderRead(const boost::system::error_code& error, std::size_t bytes)
{
    std::lock_guard guard(mutex);
    if (!incomingMessage)
    {
        return false;
    }
    const std::uint64_t expected = incomingMessage->GetHeaderSize();
    if (error || bytes != expected)
    {
        OnReadFailed(error, expected, bytes);
        return false;
    }
    if (!incomingMessage->ParseHeader())
    {
        DropIncomingMessage();
        return false;
    }
    bytesReceived += expected;
    RestartInactivityTimer();
    StartReadOptHeaderAndBody();
    return true;
}

void TcpConnection::StartReadOptHeaderAndBody()
{
    if (!IsConnected())
    {
        return;
    }
    TcpMessage& frame = *incomingMessage;
    std::vector<boost::asio::mutable_buffer> ranges;
    if (frame.optionLength > 0)
    {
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
    readUnderWay = frame.optionLength + first;
    AsyncReadBody(std::move(ranges));
}

void TcpConnection::ReadNextBodyStep()
{
    TcpMessage& frame = *incomingMessage;
    const std::uint64_t size = std::min(frame.bodyLength, 2 * bodyFilled);
    frame.bodyBuffer->SetBufferSize(size);
    bodyPartUnderWay = size - bodyFilled;
    readUnderWay = bodyPartUnderWay;
    std::vector<boost::asio::mutable_buffer> ranges;
    ranges.emplace_back(frame.bodyBuffer->GetData() + bodyFilled, bodyPartUnderWay);
    AsyncReadBody(std::move(ranges));
}

void TcpConnection::AsyncReadBody(std::vector<boost::asio::mutable_buffer> ranges)
{
    boost::asio::dispatch(strand, [self = std::static_pointer_cast<TcpConnection>(Self()),
                                   ranges = std::move(ranges)] {
        std::lock_guard guard(self->mutex);
        if (!self->bodyReadHandler || !self->HasSocket())
        {
            return;
        }
        auto handler = boost::asio::bind_executor(self->strand, self->bodyReadHandler);
        if (self->HasTlsStream())
        {
            boost::asio::async_read(self->GetTlsStream(), ranges, std::move(handler));
        }
        else
        {
            boost::asio::async_read(self->GetSocket(), ranges, std::move(handler));
        }
    });
}

void TcpConnection::EndOptHeaderAndBodyReadGuarded(const boost::system::error_code& error,
                                                   std::size_t bytes)
{
    ExecuteGuarded(
        [&] {
            std::uint64_t frameBytes = 0;
            const BodyRead outcome = EndOptHeaderAndBodyRead(error, bytes, frameBytes);
            if (outcome != BodyRead::More)
            {
                OnMessageRead(outcome == BodyRead::Complete, frameBytes);
            }
        },
        [this](const std::string&) { Disconnect(); }, ExceptionDetails::Detailed);
}

TcpConnection::BodyRead
TcpConnection::EndOptHeaderAndBodyRead(const boost::system::error_code& error, std::size_t bytes,
                                       std::uint64_t& frameBytes)
{
    std::lock_guard guard(mutex);
    if (!incomingMessage)
    {
        return BodyRead::Failed;
    }
    if (error || bytes != readUnderWay)
    {
        OnReadFailed(error, readUnderWay, bytes);
        return BodyRead::Failed;
    }
    bodyFilled += bodyPartUnderWay;
    if (bodyFilled < incomingMessage->bodyLength)
    {
        ReadNextBodyStep();
        return BodyRead::More;
    }
    if (!incomingMessage->ParseOptions())
    {
        DropIncomingMessage();
        return BodyRead::Failed;
    }
    frameBytes = incomingMessage->optionLength + incomingMessage->bodyLength;
    return BodyRead::Complete;
}

void TcpConnection::AsyncWrite(const ByteRanges& ranges, BoundWriteHandler handler)
{
    if (HasTlsStream())
    {
        boost::asio::async_write(GetTlsStream(), ranges, std::move(handler));
    }
    else
    {
        boost::asio::async_write(GetSocket(), ranges, std::move(handler));
    }
}

std::shared_ptr<TcpConnectionBase>
MakeAcceptedConnection(std::unique_ptr<boost::asio::ip::tcp::socket> socket,
                       TcpMessageFactory& factory)
{
    return std::make_shared<TcpConnection>(std::move(socket), factory);
}
