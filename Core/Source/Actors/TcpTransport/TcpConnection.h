#pragma once

#include "Actors/TcpTransport/TcpConnectionCommon.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>
#include <vector>

// The connection of the actor transport over plain TCP or, with a TLS context, TLS: completes the
// handshakes, reads frames one at a time (the 8 header bytes, then the option area and the body
// straight into the frame's buffers) and writes over the TLS stream or the socket. The body buffer
// grows as the bytes arrive (64 KiB first, then doubling), so a header alone never makes it
// allocate the length it announces. Every read, write and handshake completes on the connection's
// strand, whatever the number of threads that run the I/O context.
// Certificate checks and the server name are the TLS context's. Logs on "Tcp.Connection". Always
// owned by a shared pointer (made with std::make_shared).
class TcpConnection : public TcpConnectionCommon, public Logger
{
public:
    // Outgoing, to `remote`; logs "New connection <description> accepted." at debug level.
    TcpConnection(boost::asio::io_context& ioContext, RemoteTcpEndpoint remote,
                  TcpMessageFactory& factory, std::shared_ptr<TLSContext> tlsContext,
                  std::shared_ptr<const TcpTransportConfig> config);
    // Accepted; the configuration and TLS context come with StartAccepted.
    TcpConnection(std::unique_ptr<Socket> socket, TcpMessageFactory& factory);
    // Closes at once if still Connecting or Connected, reporting to the owner from here.
    ~TcpConnection() override;

    // The zero record (endpoints 0.0.0.0:0, empty name) while the connection holds no socket.
    TcpConnectionStatistics GetStatistics() override;
    // Throws std::bad_weak_ptr when no shared pointer owns the connection.
    std::shared_ptr<TcpConnectionBase> SharedFromThis() override;

protected:
    using ReadHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    void PrepareReadHandlers() override;
    void ResetReadHandlers() override;
    void OnTLSClientHandshake(const boost::system::error_code& error,
                              std::uint64_t generation) override;
    void OnTLSServerHandshake(const boost::system::error_code& error) override;
    void StartReadHeader() override;
    void AsyncWrite(const ByteRanges& ranges, BoundWriteHandler handler) override;

private:
    enum class ReadStep
    {
        Failed,
        // The next read of the frame is under way.
        More,
        Complete,
        // The read of a connect that is over: nothing to do.
        Stale,
        // The option area and body are all in the TLS stream's buffer: read them at once.
        Buffered,
    };

    // The completions of the reads of connect `generation`.
    void EndMessageHeaderReadGuarded(const boost::system::error_code& error, std::size_t bytes,
                                     std::uint64_t generation);
    ReadStep EndMessageHeaderRead(const boost::system::error_code& error, std::size_t bytes,
                                  std::uint64_t generation);
    // Buffered when the TLS stream holds the whole option area and body already, with the
    // ranges left in bufferedRanges; otherwise the read is started (More). REQUIRES: the mutex
    // is held.
    ReadStep StartReadOptHeaderAndBody();
    // The option area and body held by the TLS stream, read on the calling thread, which runs
    // on the strand without the mutex; then the body's completion as after any read.
    void ReadBufferedBody(std::uint64_t generation);
    // The next step of the body: the buffer doubles (up to the body length) and the read fills
    // the new part. REQUIRES: the mutex is held.
    void ReadNextBodyStep();
    // Reads into the ranges on the strand, completing with the body handler.
    void AsyncReadBody(std::vector<boost::asio::mutable_buffer> ranges);
    void EndOptHeaderAndBodyReadGuarded(const boost::system::error_code& error, std::size_t bytes,
                                        std::uint64_t generation);
    // `frameBytes`: the option and body bytes of the frame once it is Complete.
    ReadStep EndOptHeaderAndBodyRead(const boost::system::error_code& error, std::size_t bytes,
                                     std::uint64_t generation, std::uint64_t& frameBytes);

    // Each holds a strong reference to the connection while set, and the generation of the
    // connect it was made for.
    ReadHandler headerReadHandler;
    ReadHandler bodyReadHandler;
    // The body bytes read so far, and what the read under way brings: all of it, option area
    // included, and its part of the body.
    std::uint64_t bodyFilled = 0;
    std::uint64_t readUnderWay = 0;
    std::uint64_t bodyPartUnderWay = 0;
    std::vector<boost::asio::mutable_buffer> bufferedRanges;
};

// The factory of accepted connections that the transport hands to its listener and hosts.
std::shared_ptr<TcpConnectionBase>
MakeAcceptedConnection(std::unique_ptr<boost::asio::ip::tcp::socket> socket,
                       TcpMessageFactory& factory);
