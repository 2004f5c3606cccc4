#pragma once

#include "Common/Thread/WaitableWord.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run the file requests handed to them. A request goes straight to one idle thread,
// which is woken alone through a word of its own: the shared condition variable of a general
// pool made every hand-off contend with the sleeping threads for its internal lock, which cost
// as much processor time as the 64 KiB write being handed over. The word is a futex the idle
// thread sleeps on at once (WaitableWord): the standard atomic wait yields the core a few times
// before it sleeps, and on a busy machine a yielded thread gets its core back only after the
// others' time slices, milliseconds after the request that woke it.
//
// Thread-safe. Requests start in the order they were posted; a thread that finishes a request
// takes the next queued one before it sleeps.
class RequestWorkers
{
public:
    using Request = std::function<void()>;

    // Starts `threadCount` threads (at least 1). Throws what starting a thread throws, after
    // ending the threads already started.
    explicit RequestWorkers(std::uint32_t threadCount);
    // Stops like Stop.
    ~RequestWorkers();

    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // Queues the request for the next free thread. REQUIRES: Stop has not been called. The
    // request must not throw (one that does is logged and ends the process).
    void Post(Request request);

    // Runs every request already queued, then ends and joins the threads. Idempotent.
    // REQUIRES: not called from one of the threads.
    void Stop();

private:
    struct Worker
    {
        // Moved on by whoever takes the worker off the idle list, which wakes it.
        WaitableWord wakeups;
        std::thread thread;
    };

    void Run(Worker& worker);

    std::mutex m_mutex;
    std::deque<Request> m_requests;
    std::vector<Worker*> m_idle;
    bool m_stopping = false;
    std::deque<Worker> m_workers;
};
