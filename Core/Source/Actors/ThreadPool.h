#pragma once

#include "Actors/ActorRef.h"
#include "Actors/Message.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// A fixed set of threads that all run one Boost.Asio io loop. The loop keeps running while the
// pool is idle; handlers posted to it run on whichever pool thread picks them up.
class ThreadPool
{
public:
    // Starts `threadCount` threads; 0 picks the count automatically (AutomaticThreadCount).
    // Throws what starting a thread throws, after stopping the threads already started.
    explicit ThreadPool(std::uint32_t threadCount);
    // Stops the loop and joins every thread; handlers not yet run are dropped.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // 80 % of the hardware threads, at least 4 and at most 16 (0 hardware threads gives 4).
    static std::uint32_t AutomaticThreadCount(std::uint32_t hardwareThreads);

    // Makes every running loop return; threads are not joined.
    void Stop();

    // Stops the loop if it is still running and joins every thread. Thread-safe; idempotent.
    // Called from one of the pool's own threads it leaves that thread to finish by itself.
    void StopAndJoin();

    bool IsStopped() const;

    // Sends the message to the target with no sending host after the delay, on a pool thread;
    // a delay of 0 or less sends it at once on the calling thread. A message whose delay has not
    // passed when the loop stops is destroyed unsent.
    void SendDelayed(std::int64_t delayMs, ActorRef target, std::unique_ptr<Message> message);

    boost::asio::io_context& GetIoContext() { return m_ioContext; }
    std::size_t GetThreadCount() const { return m_threads.size(); }

private:
    void Init(std::uint32_t threadCount);
    void ThreadMain();
    void Run();

    boost::asio::io_context m_ioContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_workGuard;
    std::vector<std::thread> m_threads;
};
