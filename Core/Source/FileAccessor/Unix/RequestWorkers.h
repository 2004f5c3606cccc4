#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run the file requests handed to them. A request goes straight to one idle thread,
// which is woken alone through a word of its own: the shared condition variable of a general
// pool made every hand-off contend with the sleeping threads for its internal lock, which cost
// as much processor time as the 64 KiB write being handed over.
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
        // 1 once the worker has been handed the chance to run, 0 while it sleeps.
        std::atomic<std::uint32_t> woken{0};
        std::thread thread;
    };

    void Run(Worker& worker);

    std::mutex m_mutex;
    std::deque<Request> m_requests;
    std::vector<Worker*> m_idle;
    bool m_stopping = false;
    std::deque<Worker> m_workers;
};
