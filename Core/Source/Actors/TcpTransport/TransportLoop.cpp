#include "Actors/TcpTransport/TransportLoop.h"

#include "Common/Thread/SpinLock.h"
#include "Common/Thread/UsableCores.h"

#include <boost/asio/io_context.hpp>

thread_local TransportLoop* TransportLoop::t_current = nullptr;

void TransportLoop::Run(boost::asio::io_context& context)
{
    const bool maySpin = UsableCores() >= MinCoresToSpin;
    t_current = this;
    struct Leave
    {
        TransportLoop& loop;
        ~Leave()
        {
            t_current = nullptr;
            loop.m_deferred.clear();
        }
    } leave{*this};
    while (!context.stopped())
    {
        if (m_deferred.empty())
        {
            context.run_one();
        }
        else
        {
            RunReadyThenDeferred(context);
        }
        if (!m_answerExpected || !m_deferred.empty())
        {
            continue;
        }
        m_answerExpected = false;
        if (maySpin && m_history.ShouldSpin())
        {
            const bool caught = SpinForSend(context, m_sendsBeforeAnswer);
            m_history.Record(caught);
            m_spins.fetch_add(1, std::memory_order_relaxed);
            if (caught)
            {
                m_caught.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

void TransportLoop::RunReadyThenDeferred(boost::asio::io_context& context)
{
    for (int handlers = 0; handlers < MaxHandlersBeforeDeferred && !context.stopped(); ++handlers)
    {
        if (context.poll_one() == 0)
        {
            break;
        }
    }
    // A task may defer another: that one waits for the next round.
    std::vector<std::function<void()>> tasks;
    tasks.swap(m_deferred);
    for (auto& task : tasks)
    {
        task();
    }
}

bool TransportLoop::SpinForSend(boost::asio::io_context& context, std::uint32_t seen)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + AnswerSpinTime;
    // Each poll looks at the sockets with a system call; a few pauses between them keep that
    // from being the spinner's whole cost while a frame that arrives still waits only a moment.
    // The count is looked at first: with calls in flight the answer is often handed over
    // before the spin begins, and the write then runs without a poll before it.
    constexpr int PausesBetweenPolls = 16;
    for (;;)
    {
        for (int pause = 0; pause < PausesBetweenPolls; ++pause)
        {
            if (m_sends.load(std::memory_order_acquire) != seen)
            {
                return true;
            }
            SpinLock::Relax();
        }
        if (context.stopped() || Clock::now() >= deadline)
        {
            return m_sends.load(std::memory_order_acquire) != seen;
        }
        RunReadyThenDeferred(context);
    }
}
