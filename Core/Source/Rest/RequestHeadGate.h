#pragma once

// Lets a connection of the local REST server reach the server's one request thread only once its
// request head has arrived in full. The request thread reads a head with a time-out per read, so
// a client that sends a byte now and then, or nothing at all, would hold it for as long as it
// likes, and every request behind it would wait; the access check comes only after the head. The
// gate instead watches all new connections at once on a thread of its own, hands each over in
// the order its head completes, and closes one whose head takes longer than the deadline.
//
// A connection that fails answers before it is closed: 408 after the deadline, 431 when the head
// outgrows the limit, 400 when the head has ended but the request line has not (the library's
// parser would wait for more), 503 when the oldest waiting connection makes room for a new one.

#include "Common/Log/Logger.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

class RequestHeadGate
{
public:
    struct Limits
    {
        // From the accept to the last byte of the head.
        std::chrono::milliseconds headDeadline{3000};
        std::size_t maxHeadBytes = 32 * 1024;
        // Connections waiting for their head at once; each holds a descriptor.
        std::size_t maxWaiting = 64;
    };

    // Called on the gate's thread with a connection whose head can be read without waiting.
    using Handoff = std::function<void(const Poco::Net::StreamSocket&)>;

    // `socket` listens already. Nothing runs before Start.
    RequestHeadGate(Poco::Net::ServerSocket socket, Handoff handoff, const Logger& logger,
                    Limits limits);
    RequestHeadGate(Poco::Net::ServerSocket socket, Handoff handoff, const Logger& logger)
        : RequestHeadGate(std::move(socket), std::move(handoff), logger, Limits())
    {}
    // Stops.
    ~RequestHeadGate();

    RequestHeadGate(const RequestHeadGate&) = delete;
    RequestHeadGate& operator=(const RequestHeadGate&) = delete;

    // Starts the gate's thread. Throws std::system_error when no thread or pipe can be made.
    void Start();
    // Joins the thread, closes the connections still waiting and the listening socket. Once
    // it returns, Handoff is not called again. Idempotent; not concurrently with Start.
    void Stop();

private:
    void Run();

    Poco::Net::ServerSocket socket;
    Handoff handoff;
    const Logger& logger;
    const Limits limits;
    // Written by Stop to wake the thread from its wait.
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
