/*
 * Runs one I/O context on a group of threads and uses its timers to deliver actor messages after a
 * delay. The constructor starts the threads, which stay in the context's run call until it is
 * stopped, because a work guard keeps an idle context from finishing. Delayed messages wait in a
 * map under m_delayedLock, and whoever removes an entry from it, the timer's handler or
 * CloseDelayed, is the one that passes the message on. Once CloseDelayed has set its handler,
 * messages with a positive delay go straight to that handler.
 */
#include "Actors/ThreadPool.h"

#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Thread/AlternateSignalStack.h"
#include "Common/Thread/UsableCores.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <system_error>

// The guard is built from the context, so it must be declared after it; it is then also destroyed
// first.
struct ThreadPool::Loop
{
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard =
        boost::asio::make_work_guard(context);
};

ThreadPool::ThreadPool(std::uint32_t threadCount)
    : m_loop(std::make_unique<Loop>())
{
    // From the cores this process may use, not the machine's: more threads than cores make
    // hand-offs wait for a scheduler tick.
    Init(threadCount == 0 ? AutomaticThreadCount(UsableCores()) : threadCount);
}

ThreadPool::~ThreadPool()
{
    StopAndJoin();
    m_threads.clear();
    m_loop->workGuard.reset();
}

boost::asio::io_context& ThreadPool::GetIoContext()
{
    return m_loop->context;
}

// Four fifths of the cores, rounded down, but at least 4 and at most 16. With 4 cores the scaled
// value is 320, giving 4; 8 cores give 640 / 100 = 6; from 20 cores on it is 16.
std::uint32_t ThreadPool::AutomaticThreadCount(std::uint32_t hardwareThreads)
{
    const std::uint32_t scaled = hardwareThreads * 80u;
    if (scaled < 400u)
    {
        return 4;
    }
    return std::min<std::uint32_t>(scaled / 100u, 16u);
}

void ThreadPool::Init(std::uint32_t threadCount)
{
    try
    {
        m_threads.reserve(threadCount);
        for (std::uint32_t i = 0; i < threadCount; ++i)
        {
            m_threads.emplace_back([this] { ThreadMain(); });
        }
    }
    catch (const std::system_error& error)
    {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "ThreadPool initialization failed with: ", error.what());
        }
        // The constructor is about to fail, so the destructor will not run; threads already
        // started must be joined here, before their objects are destroyed.
        StopAndJoin();
        throw;
    }
    catch (...)
    {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "ThreadPool initialization failed");
        }
        StopAndJoin();
        throw;
    }
}

void ThreadPool::ThreadMain()
{
    // Lets the crash handlers report a stack overflow of this thread or of a fiber on it.
    EnsureAlternateSignalStack();
    ExecuteGuardedAndRethrow([this] { Run(); }, true);
}

// Called by every pool thread, so handlers of the context may run in parallel. An exception from a
// handler leaves run directly and does not pass through the error code.
void ThreadPool::Run()
{
    boost::system::error_code error;
    m_loop->context.run(error);
    if (error)
    {
        throw boost::system::system_error(error);
    }
}

// Returns without waiting: handlers already running finish on their threads, while those still
// queued are not run.
void ThreadPool::Stop()
{
    m_loop->context.stop();
}

bool ThreadPool::IsStopped() const
{
    return m_loop->context.stopped();
}

void ThreadPool::StopAndJoin()
{
    m_loop->context.stop();
    // Joined even when the loop was stopped earlier: a joinable thread left behind would end
    // the process when its object is destroyed.
    for (std::thread& thread : m_threads)
    {
        if (!thread.joinable())
        {
            continue;
        }
        // A thread cannot join itself, so when a pool thread makes this call its own entry is
        // detached instead.
        if (thread.get_id() == std::this_thread::get_id())
        {
            thread.detach();
        }
        else
        {
            thread.join();
        }
    }
}

namespace {
// Adding a huge delay to the current time would overflow the clock's range, so a delay that
// reaches the range's end yields the latest time point instead.
std::chrono::steady_clock::time_point SaturatedDeadline(std::int64_t delayMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto maxDelay =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (delayMs >= maxDelay.count())
    {
        return Clock::time_point::max();
    }
    return now + std::chrono::milliseconds(delayMs);
}
} // namespace

// Owned by the map while it waits. Destroying it cancels the timer, whose handler then still runs
// but finds no entry.
struct ThreadPool::PendingMessage
{
    explicit PendingMessage(boost::asio::io_context& context)
        : timer(context)
    {}
    boost::asio::steady_timer timer;
    ActorRef target;
    std::unique_ptr<Message> message;
};

void ThreadPool::SendDelayed(std::int64_t delayMs, ActorRef target,
                             std::unique_ptr<Message> message)
{
    // Nothing to wait for: the message is told on the calling thread, without a look at whether
    // delayed delivery was closed.
    if (delayMs <= 0)
    {
        target->Tell(std::move(message), nullptr);
        return;
    }
    auto pending = std::make_shared<PendingMessage>(m_loop->context);
    pending->target = std::move(target);
    pending->message = std::move(message);
    {
        // Entry and timer are set up under one lock, so neither the handler nor CloseDelayed can
        // see the entry before its timer is armed.
        std::lock_guard guard(m_delayedLock);
        if (!m_undeliverable)
        {
            m_delayed.emplace(pending.get(), pending);
            pending->timer.expires_at(SaturatedDeadline(delayMs));
            // The handler carries only the raw pointer, as a key, and ignores the error code:
            // whether the entry is still in the map decides about delivery.
            pending->timer.async_wait(
                [this, raw = pending.get()](const boost::system::error_code&) {
                    std::shared_ptr<PendingMessage> due;
                    {
                        std::lock_guard guard(m_delayedLock);
                        auto found = m_delayed.find(raw);
                        if (found == m_delayed.end())
                        {
                            return; // closed meanwhile: the message went to the handler
                        }
                        due = std::move(found->second);
                        m_delayed.erase(found);
                    }
                    // Told after the lock is released, so code run by the call may itself use
                    // SendDelayed.
                    due->target->Tell(std::move(due->message), nullptr);
                });
            return;
        }
    }
    m_undeliverable(std::move(pending->target), std::move(pending->message));
}

void ThreadPool::CloseDelayed(Undeliverable undeliverable)
{
    std::unordered_map<PendingMessage*, std::shared_ptr<PendingMessage>> left;
    {
        std::lock_guard guard(m_delayedLock);
        if (m_undeliverable)
        {
            return;
        }
        // Set in the same locked step that empties the map, so no message can be added afterwards
        // and be missed. The first handler stays; later calls return above.
        m_undeliverable = std::move(undeliverable);
        left.swap(m_delayed);
    }
    // Runs without the lock, so the handler may call back into the pool. A timer that expires
    // meanwhile finds its entry gone, so no message is handed over twice.
    for (auto& [raw, pending] : left)
    {
        m_undeliverable(std::move(pending->target), std::move(pending->message));
    }
}
