#pragma once

#include "Actors/TcpTransport/AdaptiveRecursiveMutex.h"
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Common/Thread/SpinLock.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

template <typename Connection>
class ConnectionHttpProxy;

// What every connection does whatever its byte stream: origin and state, the outgoing connect
// with its time-out (covering TCP connect, proxy tunnel and TLS handshake), the start of the TLS
// handshakes, the send path (one message at a time, one gathered write, checked and counted),
// the bookkeeping of reads, the inactivity rule, disconnect and close, and the callbacks. The
// stream-specific steps are TcpConnection's.
//
// Thread-safety: every public operation may be called from any thread; completions run on the
// threads of the I/O context. One recursive mutex guards the state, the socket, the messages, the
// counters and the timers; writes, reads, the TCP connect, handshakes, their completions and the
// deferred close run on the connection's strand, so any number of threads may run the I/O
// context. Callbacks are never called with the mutex held. Every pending operation holds a strong
// reference to the connection, which must be owned by a shared pointer.
class TcpConnectionCommon : public TcpConnectionBase,
                            public std::enable_shared_from_this<TcpConnectionCommon>
{
public:
    using Socket = boost::asio::ip::tcp::socket;
    using TlsStream = boost::asio::ssl::stream<Socket&>;

    void SetCallbacks(const TcpConnectionCallbacks& callbacks) override;
    void Connect(std::int32_t timeoutMs, bool useTimeout) override;
    void StartAccepted(std::shared_ptr<const TcpTransportConfig> config,
                       std::shared_ptr<TLSContext> tlsContext) override;
    void Disconnect() override;
    bool IsConnected() override;
    void StartReading() override;
    void SendMessage(std::unique_ptr<TcpMessage> message) override;
    bool AppendToPendingWrite(std::unique_ptr<TcpMessage>& message) override;
    ConnectionState GetState() override;
    ConnectionOrigin GetOrigin() override;
    const RemoteTcpEndpoint& GetRemoteName() override;
    std::string GetDescription() override;

    // The proxy tunnel calls it once its tunnel stands, for the connect under way.
    void OnTcpConnect(const boost::system::error_code& error);

    // Only while Connected: gives the socket up (handlers dropped, timers cancelled, state
    // Initialized, no callback). Null otherwise.
    std::unique_ptr<Socket> DetachSocket();
    // Unless Connected, takes `socket` in place of its own (closed and dropped) and returns
    // true; otherwise leaves it with the caller and returns false.
    bool AdoptSocket(std::unique_ptr<Socket>& socket);

protected:
    // Outgoing: a closed socket to `remote`.
    TcpConnectionCommon(boost::asio::io_context& ioContext, RemoteTcpEndpoint remote,
                        TcpMessageFactory& factory, std::shared_ptr<TLSContext> tlsContext,
                        std::shared_ptr<const TcpTransportConfig> config);
    // Accepted: the open socket; Connected at once. Throws the system errors of the endpoint
    // queries ("local_endpoint", "remote_endpoint") and of the no-delay option ("set_option"),
    // and bad_executor for a socket without an executor.
    TcpConnectionCommon(std::unique_ptr<Socket> socket, TcpMessageFactory& factory);
    ~TcpConnectionCommon() override;

    std::shared_ptr<TcpConnectionCommon> Self() { return shared_from_this(); }

    void AsyncConnect() override;
    void Close() override;
    void AsyncClose() override;

    // Completion of the TCP connect of connect `generation`; on the strand when it comes from
    // the socket. Does nothing to a connection whose connect ended since.
    void OnTcpConnect(const boost::system::error_code& error, std::uint64_t generation);
    // Whether connect `generation` is still the current one; takes the mutex. Inside a strand
    // handler a true answer can go stale only by a disconnect, whose close then waits for the
    // strand: no next connect starts before the handler returns.
    bool IsCurrentConnect(std::uint64_t generation);
    // REQUIRES: Connecting. Only while Connecting: Connected, and OnConnected fired; false
    // otherwise.
    bool OnConnectionEstablished();
    void RestartInactivityTimer();
    void OnReadFailed(const boost::system::error_code& error, std::uint64_t expected,
                      std::uint64_t actual);
    void DropIncomingMessage();
    void OnMessageRead(bool ok, std::uint64_t bytes);
    void DisconnectInternal();
    // The completion of a write of connect `generation`.
    void EndSendMessageGuarded(const boost::system::error_code& error, std::size_t bytes,
                               std::uint64_t generation);

    // The byte stream of reads and writes: the TLS stream once a handshake started, else the
    // socket. REQUIRES: the mutex is held, or (for a connect's writes) the caller runs on the
    // strand while Connected.
    bool HasTlsStream() const { return tlsStream != nullptr; }
    TlsStream& GetTlsStream() { return *tlsStream; }
    // The completion of an operation on the TLS stream, bound to `executor`, holding the stream
    // until it has run: a reconnect or a handover replaces or drops the stream while the
    // completion of an operation that its close aborted is still to come, and the operation
    // reads the stream it was started on until then. REQUIRES: as GetTlsStream.
    template <typename Executor, typename Handler>
    auto BindHoldingTlsStream(const Executor& executor, Handler handler)
    {
        return boost::asio::bind_executor(
            executor, [stream = tlsStream, handler = std::move(handler)](auto&&... results) mutable {
                handler(std::forward<decltype(results)>(results)...);
            });
    }
    Socket& GetSocket() { return *socket; }
    bool HasSocket() const { return socket != nullptr; }
    // Whether a write has begun and not completed. REQUIRES: the mutex is held.
    bool IsWriteUnderWay() const { return writeInProgress; }

    TcpMessageFactory& messageFactory;
    std::shared_ptr<TLSContext> tlsContext;
    AdaptiveRecursiveMutex mutex;
    RemoteTcpEndpoint remote;
    boost::asio::ip::tcp::endpoint localEndpoint;
    ConnectionOrigin origin = ConnectionOrigin::None;
    ConnectionState state = ConnectionState::Initialized;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t messagesSent = 0;
    std::uint64_t messagesReceived = 0;
    TcpConnectionCallbacks callbacks;
    std::unique_ptr<TcpMessage> incomingMessage;
    Strand strand;
    // Set while the connection is destroyed: a disconnect closes at once instead of on the strand.
    bool closeInline = false;
    // Counts the ends of connects (close or hand-over of the socket). The write and read
    // handlers of a connect carry its number: a completion that comes once its connect is over
    // changes nothing, since the same object may be connected again by then.
    std::uint64_t connectGeneration = 0;

private:
    template <typename Connection>
    friend class ConnectionHttpProxy;

    void DoConnect(std::int32_t timeoutMs);
    void StartTLSClientHandshake();
    void StartTLSServerHandshake();
    void MakeTlsStream();
    void PrepareWriteHandler();
    bool DoSendMessage(std::unique_ptr<TcpMessage>& message);
    // Begins the write of the outgoing message; on the transport's thread, unless `deferred`,
    // it may defer itself until that thread has run what is ready (TransportLoop::Defer). A
    // deferred write tells the loop whether frames joined it since it held
    // `framesWhenDeferred`.
    void WriteOutgoingMessage(bool deferred, std::size_t framesWhenDeferred);
    // No frame joins the outgoing message from now on. REQUIRES: the mutex is held.
    void ClosePendingWrite();
    enum class WriteEnd
    {
        Complete,
        Failed,
        // The write of a connect that is over: its frames went back when it ended.
        Stale,
    };
    WriteEnd EndSendMessage(const boost::system::error_code& error, std::size_t bytes,
                            std::uint64_t generation);
    // After a write that failed having written `bytes`: the frames it wrote whole count as
    // sent and leave the outgoing message, so that the disconnect hands back only those the
    // peer cannot have had, and none is delivered twice. REQUIRES: the mutex is held.
    void DropWrittenFrames(std::uint64_t bytes);
    bool CloseInternal(std::unique_ptr<TcpMessage>& pending);
    // Ends the current connect for its writes and reads: drops the handlers (and their
    // references to the connection), moves a write still under way aside and counts the
    // generation on. REQUIRES: the mutex is held.
    void EndConnect();
    void ArmConnectTimer(std::int32_t timeoutMs);
    void OnConnectTimeout(const boost::system::error_code& error, std::uint64_t generation);
    // Moves the inactivity deadline on from now; takes the mutex.
    void ArmInactivityTimer();
    // Starts a wait for the deadline. REQUIRES: the mutex is held.
    void WaitForInactivityDeadline();
    void OnInactivityTimeout(const boost::system::error_code& error, std::uint64_t generation);
    void CancelTimers();
    const TcpTransportConfig& Config() const;

    std::unique_ptr<Socket> socket;
    // Shared with the completions of the operations under way on it (BindHoldingTlsStream).
    std::shared_ptr<TlsStream> tlsStream;
    WriteHandler writeHandler;
    std::shared_ptr<const TcpTransportConfig> config;
    boost::asio::steady_timer connectTimer;
    boost::asio::steady_timer inactivityTimer;
    // A timer's handler acts only when its generation is still the current one: a wait that was
    // cancelled or re-armed after its expiry was already queued does nothing.
    std::uint64_t connectTimerGeneration = 0;
    // When an accepted connection was accepted: its first frame is due by then plus the first
    // frame time-out.
    std::chrono::steady_clock::time_point acceptedAt;
    std::uint64_t inactivityTimerGeneration = 0;
    // When the connection is cut off unless a frame comes first, and whether a wait of the
    // current generation runs (it may end before the deadline; never after it).
    std::chrono::steady_clock::time_point inactivityDeadline;
    bool inactivityWaiting = false;
    std::unique_ptr<TcpMessage> outgoingMessage;
    bool writeInProgress = false;
    // Guards the frames of a write that has not begun, so that an owner can add frames to it
    // (AppendToPendingWrite) without the mutex. Taken inside the mutex, or alone; nothing is
    // called while it is held. Whoever changes outgoingMessage or the fields below holds both,
    // except that appends change the frames' chain and the fields below under this lock alone
    // while pendingWriteOpen.
    SpinLock pendingWriteLock;
    bool pendingWriteOpen = false;
    TcpMessage* pendingTail = nullptr;
    std::uint64_t pendingBytes = 0;
    std::size_t pendingFrames = 0;
    // The frames of writes that were under way when their connect ended, by generation: the
    // write may still read their buffers until it completes.
    std::map<std::uint64_t, std::unique_ptr<TcpMessage>> closedWrites;
};
