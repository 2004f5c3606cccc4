#pragma once

// Test support for the connection tests: an I/O context run by one thread as the transport's
// thread runs it (TransportLoop), and an owner that records what a connection reports and sends
// queued frames one at a time, as a host does. Waits give up after a few seconds and fail the test.
//
//     ConnectionTestOwner owner;
//     auto connection = owner.Own(MakeOutgoingConnection(owner.Context(), ...));
//     connection->Connect(0, false);
//     ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));

#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpConnection.h"
#include "Actors/TcpTransport/TransportLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IoThread
{
public:
    IoThread()
        : work(boost::asio::make_work_guard(context))
        , thread([this] { loop.Run(context); })
    {}

    ~IoThread()
    {
        work.reset();
        context.stop();
        thread.join();
    }

    boost::asio::io_context& Context() { return context; }

private:
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    TransportLoop loop;
    std::thread thread;
};

class ConnectionTestOwner
{
public:
    // What OnSendCompleted brought back, in order: null for a frame written completely.
    struct SendResult
    {
        std::unique_ptr<TcpMessage> returned;
    };

    ConnectionTestOwner();
    // Waits for a callback running on the connection's thread to end and lets no other start
    // (a call the connection took from its slot before the clear still comes), then clears the
    // connection's callbacks, so a connection that lives on reports nowhere, and disconnects it.
    ~ConnectionTestOwner();
    ConnectionTestOwner(const ConnectionTestOwner&) = delete;
    ConnectionTestOwner& operator=(const ConnectionTestOwner&) = delete;

    // Installs the owner's callbacks on the connection and keeps it.
    std::shared_ptr<TcpConnectionBase> Own(std::shared_ptr<TcpConnectionBase> connection);

    // Drops `inspect` and `produce`, so that what they refer to may go.
    void StopTraffic();

    // Queues the frame (PrepareToSend is called here) and sends it when the send slot is free.
    void Send(std::unique_ptr<TcpMessage> frame);

    // Waits up to `timeout` for the predicate, evaluated without the owner's lock whenever a
    // callback came and every 10 ms.
    bool WaitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    int Connected();
    int Disconnected();
    std::vector<std::unique_ptr<TcpMessage>> TakeReceived();
    std::size_t ReceivedCount();
    std::vector<SendResult> TakeSendResults();
    std::size_t SendResultCount();
    // The callbacks in the order they came: "connected", "disconnected", "received",
    // "sent" and "returned".
    std::vector<std::string> Events();

    // Starts reading on every OnConnected (as a host does).
    bool startReadingOnConnect = true;
    // When set, received frames go to it (and are then dropped) instead of being kept; counted
    // all the same. Set before the connection connects.
    std::function<void(std::unique_ptr<TcpMessage>&)> inspect;
    // When set, asked for the next frame to send whenever the queue is empty and the slot is
    // free; null ends it. Set before the connection connects; cleared by StopTraffic.
    std::function<std::unique_ptr<TcpMessage>()> produce;

    std::shared_ptr<TcpConnectionBase> connection;

private:
    // Whether the owner still takes callbacks, and how many run: held by the callbacks too, so
    // that a call that comes after the owner went finds it closed instead of freed memory.
    class Gate
    {
    public:
        // True, counting the call, while the gate is open; the caller then calls Leave.
        bool Enter();
        void Leave();
        // Lets no call in and waits for those running to leave.
        void Close();

    private:
        std::mutex mutex;
        std::condition_variable left;
        bool open = true;
        int running = 0;
    };

    void OnConnected(TcpConnectionBase* source);
    void OnDisconnected();
    void OnMessageReceived(std::unique_ptr<TcpMessage>& message);
    void OnSendCompleted(std::unique_ptr<TcpMessage>& message);
    void Record(const std::string& event);
    void SendNext();

    std::shared_ptr<Gate> gate;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<std::size_t> receivedCount{0};
    std::atomic<std::size_t> sendResultCount{0};
    std::vector<std::unique_ptr<TcpMessage>> received;
    std::vector<SendResult> sendResults;
    std::deque<std::unique_ptr<TcpMessage>> queue;
    bool sending = false;
};

// A frame of type 10 with the texts and `size` body bytes of a pattern that depends on `seed`.
std::unique_ptr<TcpActorMessage> PatternFrame(std::size_t size, std::uint32_t seed,
                                              const std::string& sender = "actor.tcp://a/S",
                                              const std::string& target = "/T");

// True when the frame's body is PatternFrame's for that size and seed.
bool HasPattern(const TcpMessage& frame, std::size_t size, std::uint32_t seed);
