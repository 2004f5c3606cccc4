// Frames over one loopback TLS connection (our client connection to our accepted connection)
// against a bare Boost.Asio ssl::stream pair made from the same TLS contexts, so both negotiate
// the same cipher, in the same run: round trips of small frames (the accepted side echoes each
// frame) and the throughput of 1, 8 and 40 MiB frames in one direction. Each benchmark times both
// and reports "ratio": the bare stream's time divided by ours (1.0 = no overhead).

#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpConnection.h"
#include "Crypto/TLSConfiguration.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Support/Hub/HubTlsContexts.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace TlsTransportBenchLocal {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using RawStream = boost::asio::ssl::stream<tcp::socket>;

// Everything both sides share, built once: certificates, contexts, the transport's I/O thread,
// our connected pair and the bare pair, whose server side runs on a thread of its own.
class World
{
public:
    static World& Get()
    {
        // Built on the first call, which both benchmarks make before their timing loops, so
        // certificates and handshakes are not timed. Later calls share the same open connections.
        static World world;
        return world;
    }

    // One frame of `bodySize` through our pair: there and back when `echo`, else `count` frames
    // one way until the accepted side has them all.
    double OursSeconds(std::size_t bodySize, int count, bool echo)
    {
        // SendMessage takes ownership of a frame, so each send needs its own. All are built before
        // the clock starts, which keeps allocating and filling the bodies out of the result.
        std::vector<std::unique_ptr<TcpMessage>> frames;
        for (int i = 0; i < count; ++i)
        {
            frames.push_back(MakeFrame(bodySize));
        }
        {
            // The callbacks on the I/O thread touch the same fields, so the reset for this run
            // needs the lock. The waits below compare against counts that start from zero.
            std::lock_guard guard(lock);
            echoing = echo;
            serverReceived = 0;
            clientReceived = 0;
            slotFree = true;
        }
        const auto start = Clock::now();
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return slotFree; });
            // Taken before the lock is released and before the send. If it were cleared after
            // SendMessage, a completion arriving in between would be overwritten and the next wait
            // would never end.
            slotFree = false;
            guard.unlock();
            client->SendMessage(std::move(frames[i]));
            if (echo)
            {
                // One frame in flight: the next goes once this one is back.
                guard.lock();
                changed.wait(guard, [&] { return clientReceived == i + 1; });
            }
        }
        std::unique_lock guard(lock);
        const auto expected = static_cast<std::uint64_t>(count);
        // With echo the loop has already seen the last answer, so this passes at once. One way, a
        // completed send says nothing about arrival, so the clock runs until the accepted side has
        // counted every frame.
        changed.wait(guard, [&] { return (echo ? clientReceived : serverReceived) == expected; });
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The same bytes through the bare pair.
    double RawSeconds(std::size_t bodySize, int count, bool echo)
    {
        // Header included, so the bare pair carries as many plaintext bytes per frame as ours
        // does.
        const std::size_t frameSize = FrameSize(bodySize);
        std::vector<char> bytes(frameSize, 'r');
        std::vector<char> answer(frameSize);
        // The order RawServe expects: echo flag, frame size, frame count. The words go in host
        // byte order, which works because both ends live in this process. 200 echoed frames of
        // 1000 bytes would be sent as 1, 1000, 200.
        const std::uint32_t command[3] = {echo ? 1u : 0u, static_cast<std::uint32_t>(frameSize),
                                          static_cast<std::uint32_t>(count)};
        const auto start = Clock::now();
        boost::asio::write(*rawClient, boost::asio::buffer(command, sizeof(command)));
        for (int i = 0; i < count; ++i)
        {
            boost::asio::write(*rawClient, boost::asio::buffer(bytes));
            if (echo)
            {
                boost::asio::read(*rawClient, boost::asio::buffer(answer));
            }
        }
        if (!echo)
        {
            // RawServe sends this byte once it has read the last frame. Without waiting for it the
            // clock would stop while data still sat in socket buffers.
            char done;
            boost::asio::read(*rawClient, boost::asio::buffer(&done, 1));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    // The I/O thread is already running when the body starts, and ConnectOurs depends on that: it
    // blocks until callbacks have reported both ends connected. The contexts come first because
    // both pairs are made from them.
    World()
        : certificates("bench")
        , work(boost::asio::make_work_guard(io))
        , ioThread([this] { io.run(); })
    {
        RequestMessage::EnsureRegistered();
        serverTls = MakeHubServerContext(certificates.Hub());
        clientTls = MakeHubClientContext(certificates);
        ConnectOurs();
        ConnectRaw();
    }

    ~World()
    {
        client.reset();
        server.reset();
        // Destroying the stream closes its socket, which ends the read RawServe is blocked in.
        // Joining before this would wait forever.
        rawClient.reset();
        if (rawServer.joinable())
        {
            rawServer.join();
        }
        work.reset();
        io.stop();
        // The thread runs callbacks that use the mutex and condition variable, which are declared
        // after it and so destroyed before it. It therefore has to end here, in the destructor's
        // body.
        ioThread.join();
    }

    // Asks a real frame for its header size, so the result follows whatever addresses MakeFrame
    // sets. It builds a whole body to do so, which is why RawSeconds calls it before starting its
    // clock.
    static std::size_t FrameSize(std::size_t bodySize)
    {
        auto frame = MakeFrame(bodySize);
        return frame->GetHeaderSize() + bodySize;
    }

    static std::unique_ptr<TcpMessage> MakeFrame(std::size_t bodySize)
    {
        auto frame = std::make_unique<TcpActorMessage>();
        frame->messageType = 10;
        frame->senderAddress = "actor.tcp://bench/Client";
        frame->targetPath = "/Echo";
        frame->bodyBuffer = std::make_unique<MutableBuffer>(bodySize);
        std::memset(frame->bodyBuffer->GetData(), 'b', bodySize);
        frame->bodyLength = bodySize;
        // Comes after the type, addresses and body length are set; FrameSize reads the header size
        // only after this call.
        frame->PrepareToSend();
        return frame;
    }

    void ConnectOurs()
    {
        // Port 0 lets the system choose a free port, which local_endpoint then reports to the
        // client.
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        TcpConnectionCallbacks clientCallbacks;
        clientCallbacks.OnConnected.Set([this](TcpConnectionBase* connection) {
            // Reading starts before the connection is counted, so once the constructor's wait ends
            // both sides are ready to receive.
            connection->StartReading();
            Notify([&] { ++connected; });
        });
        clientCallbacks.OnMessageReceived.Set(
            [this](TcpConnectionBase*, std::unique_ptr<TcpMessage>&) {
                Notify([&] { ++clientReceived; });
            });
        clientCallbacks.OnSendCompleted.Set(
            [this](TcpConnectionBase*, std::unique_ptr<TcpMessage>&) {
                // Lets OursSeconds hand over its next frame. Only the client connection reports
                // completions; echoes sent by the accepted side do not touch the slot.
                Notify([&] { slotFree = true; });
            });
        client = std::make_shared<TcpConnection>(
            io, RemoteTcpEndpoint{certificates.HubName(), acceptor.local_endpoint()}, factory,
            clientTls, nullptr);
        client->SetCallbacks(clientCallbacks);
        // The callbacks are set before this call so that OnConnected cannot be missed. The
        // acceptor is already listening, so the connection can be made before accept is called
        // below.
        client->Connect(0, false);
        auto socket = std::make_unique<tcp::socket>(io);
        acceptor.accept(*socket);
        server = MakeAcceptedConnection(std::move(socket), factory);
        TcpConnectionCallbacks serverCallbacks;
        serverCallbacks.OnConnected.Set([this](TcpConnectionBase* connection) {
            connection->StartReading();
            Notify([&] { ++connected; });
        });
        serverCallbacks.OnMessageReceived.Set(
            [this](TcpConnectionBase* connection, std::unique_ptr<TcpMessage>& message) {
                bool echo;
                {
                    std::lock_guard guard(lock);
                    ++serverReceived;
                    // Copied under the lock so that the send below runs without holding it; the
                    // client's callbacks need the same mutex.
                    echo = echoing;
                }
                changed.notify_all();
                if (echo)
                {
                    // The received message itself goes back, prepared anew for sending and then
                    // moved into the connection. In one-way runs it is left with the caller.
                    message->PrepareToSend();
                    connection->SendMessage(std::move(message));
                }
            });
        server->SetCallbacks(serverCallbacks);
        server->StartAccepted(nullptr, serverTls);
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return connected == 2; });
    }

    void ConnectRaw()
    {
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        rawClient = std::make_unique<RawStream>(io, clientTls->Context());
        clientTls->HandleSession(rawClient->native_handle());
        // Both handshakes block and each needs the other's answers, so the server side needs its
        // own thread. It borrows the local acceptor, which is sound because the client's handshake
        // below cannot finish before accept has returned.
        std::thread serverThread([this, &acceptor] {
            RawStream stream(io, serverTls->Context());
            acceptor.accept(stream.next_layer());
            stream.next_layer().set_option(tcp::no_delay(true));
            stream.handshake(boost::asio::ssl::stream_base::server);
            RawServe(stream);
        });
        rawClient->next_layer().connect(acceptor.local_endpoint());
        // Turns off Nagle's algorithm, here and on the server side, so small frames are not held
        // back waiting for acknowledgements.
        rawClient->next_layer().set_option(tcp::no_delay(true));
        rawClient->handshake(boost::asio::ssl::stream_base::client);
        rawServer = std::move(serverThread);
    }

    // Echoes or swallows frames as each command says, until the client goes.
    static void RawServe(RawStream& stream)
    {
        std::vector<char> buffer;
        boost::system::error_code error;
        for (;;)
        {
            std::uint32_t command[3];
            // The client closing its stream shows up here as an error between commands, which is
            // the normal way out of the loop.
            boost::asio::read(stream, boost::asio::buffer(command, sizeof(command)), error);
            if (error)
            {
                return;
            }
            // Sized to exactly one frame, because the read below returns only when the whole
            // buffer is full.
            buffer.resize(command[1]);
            for (std::uint32_t i = 0; i < command[2]; ++i)
            {
                boost::asio::read(stream, boost::asio::buffer(buffer));
                if (command[0] == 1)
                {
                    boost::asio::write(stream, boost::asio::buffer(buffer));
                }
            }
            if (command[0] == 0)
            {
                const char done = 1;
                boost::asio::write(stream, boost::asio::buffer(&done, 1));
            }
        }
    }

    template <typename Change>
    void Notify(Change change)
    {
        {
            // The change is made under the mutex so that a waiter cannot test its condition, miss
            // the change and then sleep through the notification.
            std::lock_guard guard(lock);
            change();
        }
        changed.notify_all();
    }

    HubTestCertificates certificates;
    // The order of these three matters: the guard needs the context, and the thread calls run as
    // soon as it is constructed. Without the guard, run would return at once for lack of work.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread ioThread;
    std::shared_ptr<TLSContext> serverTls;
    std::shared_ptr<TLSContext> clientTls;
    TcpActorMessageFactory factory;
    std::shared_ptr<TcpConnectionBase> client;
    std::shared_ptr<TcpConnectionBase> server;
    std::unique_ptr<RawStream> rawClient;
    std::thread rawServer;

    // Guards the counters and flags below, which the benchmark thread and the connection callbacks
    // share.
    std::mutex lock;
    std::condition_variable changed;
    int connected = 0;
    bool echoing = false;
    bool slotFree = true;
    std::uint64_t serverReceived = 0;
    std::uint64_t clientReceived = 0;
};

void Report(benchmark::State& state, double oursSeconds, double rawSeconds, double bytes,
            double operations)
{
    // Megabytes are 10^6 bytes. For 100,000,000 bytes in 0.2 s against 0.1 s raw, this gives 500
    // and 1000 MBps and a ratio of 0.5, so a higher ratio is better for us.
    state.counters["ours_MBps"] = bytes / oursSeconds / 1e6;
    state.counters["raw_MBps"] = bytes / rawSeconds / 1e6;
    state.counters["ours_per_s"] = operations / oursSeconds;
    state.counters["raw_per_s"] = operations / rawSeconds;
    state.counters["ratio"] = rawSeconds / oursSeconds;
}

void RoundTripRatio(benchmark::State& state)
{
    World& world = World::Get();
    const std::size_t body = static_cast<std::size_t>(state.range(0));
    constexpr int count = 200;
    double ours = 0;
    double raw = 0;
    for (auto _ : state)
    {
        ours += world.OursSeconds(body, count, true);
        raw += world.RawSeconds(body, count, true);
    }
    const double trips = static_cast<double>(state.iterations()) * count;
    // Each body travels both ways, hence the factor 2; header bytes are not counted. One iteration
    // with 32-byte bodies is 200 trips and 12,800 bytes.
    Report(state, ours, raw, trips * 2 * static_cast<double>(body), trips);
}

void ThroughputRatio(benchmark::State& state)
{
    World& world = World::Get();
    const std::size_t body = static_cast<std::size_t>(state.range(0));
    // Sends about 64 MiB per run but at least two frames: 64 of 1 MiB, 8 of 8 MiB, and for 40 MiB
    // the division gives 1, so 2 are sent.
    const int count = static_cast<int>(std::max<std::size_t>(2, (64u << 20) / body));
    double ours = 0;
    double raw = 0;
    for (auto _ : state)
    {
        ours += world.OursSeconds(body, count, false);
        raw += world.RawSeconds(body, count, false);
    }
    const double frames = static_cast<double>(state.iterations()) * count;
    Report(state, ours, raw, frames * static_cast<double>(body), frames);
}

// The time the library prints for an iteration covers both pairs and the building of frames; the
// separate figures are in the counters.
BENCHMARK(RoundTripRatio)->Arg(32)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughputRatio)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Arg(MaxTcpBodyLength)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace TlsTransportBenchLocal
