#include "Actors/TcpTransport/TransportLoop.h"
#include "Common/Thread/UsableCores.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TransportLoopTestsLocal {
namespace {

using namespace std::chrono_literals;

// The transport's thread as the tests drive it: a context kept busy by a work mark, run by a
// TransportLoop on a thread of its own.
class LoopThread
{
public:
    LoopThread()
        : m_thread([this] {
            try
            {
                loop.Run(context);
            }
            catch (const std::runtime_error& error)
            {
                m_thrown.set_value(error.what());
                return;
            }
            m_thrown.set_value("");
        })
    {}
    ~LoopThread() { Stop(); }

    // What escaped Run once Run returned by itself; "timed out" when it did not within 10 s.
    std::string Ended()
    {
        if (m_ended.valid() &&
            m_ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            return "timed out";
        }
        return Stop();
    }

    // What escaped Run, "" when nothing did; waits for Run to return.
    std::string Stop()
    {
        context.stop();
        if (m_thread.joinable())
        {
            m_thread.join();
            m_what = m_ended.get();
        }
        return m_what;
    }

    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(context);
    TransportLoop loop;

private:
    std::promise<std::string> m_thrown;
    std::future<std::string> m_ended = m_thrown.get_future();
    std::string m_what;
    std::thread m_thread;
};

// A frame handed to an actor on the loop's thread, the actor's answer sent from another thread
// after `delay`, its write run on the loop's thread: every answer is written once, whether it
// comes within the spin, after it, or while no spin runs, and a timer the loop owns still fires
// while it spins. Without a delay the answer surely comes within the spin: a handler the spin
// runs holds the loop until the answer has been handed over (woken, the actor's thread may run
// only after every spin has ended on loaded cores).
TEST(TransportLoopTest, EveryAnswerIsWrittenOnceWhetherItComesWithinTheSpinOrAfter)
{
    for (const auto delay : {0us, 20us, 300us})
    {
        SCOPED_TRACE(delay.count());
        LoopThread io;
        constexpr int Rounds = 300;
        std::mutex lock;
        std::condition_variable delivered;
        int frames = 0;
        std::atomic<int> writes{0};
        std::atomic<int> answers{0};
        std::atomic<int> ticks{0};
        boost::asio::steady_timer timer(io.context);
        std::function<void()> arm = [&] {
            timer.expires_after(100us);
            timer.async_wait([&](const boost::system::error_code& error) {
                if (!error)
                {
                    ++ticks;
                    arm();
                }
            });
        };
        boost::asio::post(io.context, arm);

        std::thread actor([&] {
            for (int answered = 0; answered < Rounds; ++answered)
            {
                std::unique_lock guard(lock);
                ASSERT_TRUE(delivered.wait_for(guard, 10s, [&] { return frames > answered; }));
                guard.unlock();
                if (delay != 0us)
                {
                    std::this_thread::sleep_for(delay);
                }
                boost::asio::post(io.context, [&] { ++writes; });
                io.loop.NoteSend();
                ++answers;
            }
        });
        for (int round = 0; round < Rounds; ++round)
        {
            boost::asio::post(io.context, [&, round] {
                {
                    std::lock_guard guard(lock);
                    ++frames;
                }
                io.loop.ExpectAnswer();
                delivered.notify_one();
                if (delay == 0us)
                {
                    boost::asio::post(io.context, [&answers, round] {
                        const auto until = std::chrono::steady_clock::now() + 10s;
                        while (answers.load() <= round && std::chrono::steady_clock::now() < until)
                        {
                            std::this_thread::yield();
                        }
                    });
                }
            });
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (writes.load() <= round && std::chrono::steady_clock::now() < until)
            {
                std::this_thread::yield();
            }
            ASSERT_EQ(writes.load(), round + 1);
        }
        actor.join();
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (ticks.load() == 0 && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(1ms);
        }
        // The timer is the loop's: cancelled there, not beside the handler that re-arms it.
        std::promise<void> cancelled;
        boost::asio::post(io.context, [&] {
            timer.cancel();
            cancelled.set_value();
        });
        cancelled.get_future().wait();
        EXPECT_EQ(io.Stop(), "");
        EXPECT_EQ(writes.load(), Rounds);
        EXPECT_GT(ticks.load(), 0);
        if (UsableCores() < TransportLoop::MinCoresToSpin)
        {
            EXPECT_EQ(io.loop.GetSpins(), 0u);
        }
        else if (delay == 0us)
        {
            EXPECT_GT(io.loop.GetCaughtSpins(), 0u);
        }
        else if (delay == 300us)
        {
            // Answers that always come after the spin stop it but for the rare probe.
            EXPECT_LT(io.loop.GetSpins(), static_cast<std::uint64_t>(Rounds / 4));
        }
    }
}

// An answer handed over before the spin begins (on the loop's own thread here, as happens with
// calls in flight) ends the spin at once: no spin waits for a second send.
TEST(TransportLoopTest, AnAnswerNotedBeforeTheSpinEndsItAtOnce)
{
    LoopThread io;
    constexpr int Rounds = 200;
    std::atomic<int> writes{0};
    for (int round = 0; round < Rounds; ++round)
    {
        std::promise<void> written;
        boost::asio::post(io.context, [&] {
            io.loop.ExpectAnswer();
            boost::asio::post(io.context, [&] {
                ++writes;
                written.set_value();
            });
            io.loop.NoteSend();
        });
        ASSERT_EQ(written.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(io.Stop(), "");
    EXPECT_EQ(writes.load(), Rounds);
    EXPECT_EQ(io.loop.GetCaughtSpins(), io.loop.GetSpins());
    if (UsableCores() >= TransportLoop::MinCoresToSpin)
    {
        EXPECT_EQ(io.loop.GetSpins(), static_cast<std::uint64_t>(Rounds));
    }
}

// Stopping the context ends Run whether the loop spins for an answer that never comes or sleeps;
// what a handler throws leaves Run.
TEST(TransportLoopTest, AStopEndsASpinAndAThrowLeavesRun)
{
    for (int round = 0; round < 50; ++round)
    {
        LoopThread io;
        std::promise<void> spinning;
        boost::asio::post(io.context, [&] {
            io.loop.ExpectAnswer();
            spinning.set_value();
        });
        spinning.get_future().wait();
        if (round % 2 == 1)
        {
            std::this_thread::sleep_for(100us);
        }
        EXPECT_EQ(io.Stop(), "");
    }

    LoopThread io;
    boost::asio::post(io.context, [&] {
        io.loop.ExpectAnswer();
        boost::asio::post(io.context, [] { throw std::runtime_error("handler failed"); });
    });
    EXPECT_EQ(io.Ended(), "handler failed");
}

// A deferred task runs once the handlers that were ready have run (those they make ready too, up
// to MaxHandlersBeforeDeferred of them), without waiting for anything else to happen, inside a
// spin as well as out of it; a handler that keeps making itself ready does not hold it off.
// Only the loop's thread sees the loop as its own.
TEST(TransportLoopTest, ADeferredTaskRunsOnceTheReadyHandlersHaveRun)
{
    for (const bool spinning : {false, true})
    {
        SCOPED_TRACE(spinning);
        LoopThread io;
        std::vector<std::string> order;
        std::promise<void> done;
        boost::asio::post(io.context, [&] {
            if (spinning)
            {
                io.loop.ExpectAnswer();
            }
            // Run inside the spin that follows, when there is one.
            boost::asio::post(io.context, [&] {
                EXPECT_EQ(TransportLoop::OnThisThread(), &io.loop);
                io.loop.Defer([&] {
                    order.push_back("deferred");
                    // Deferred from a task: the next round, still without a wait.
                    io.loop.Defer([&] {
                        order.push_back("deferred again");
                        done.set_value();
                    });
                });
                boost::asio::post(io.context, [&] {
                    order.push_back("ready");
                    boost::asio::post(io.context, [&] { order.push_back("made ready"); });
                });
            });
        });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(io.Stop(), "");
        EXPECT_EQ(order,
                  (std::vector<std::string>{"ready", "made ready", "deferred", "deferred again"}));
    }
    EXPECT_EQ(TransportLoop::OnThisThread(), nullptr);

    LoopThread io;
    std::atomic<int> handlers{0};
    std::atomic<bool> stopRepeating{false};
    std::function<void()> repeat = [&] {
        ++handlers;
        if (!stopRepeating)
        {
            boost::asio::post(io.context, repeat);
        }
    };
    std::promise<int> handlersBeforeTask;
    boost::asio::post(io.context, [&] {
        io.loop.Defer([&] {
            handlersBeforeTask.set_value(handlers.load());
            stopRepeating = true;
        });
        boost::asio::post(io.context, repeat);
    });
    auto ran = handlersBeforeTask.get_future();
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    EXPECT_LE(ran.get(), TransportLoop::MaxHandlersBeforeDeferred);
    EXPECT_EQ(io.Stop(), "");
}

// Tasks still deferred when the loop ends are destroyed, not run, and what they hold goes with
// them.
TEST(TransportLoopTest, TasksDeferredWhenTheLoopEndsAreDroppedUnrun)
{
    LoopThread io;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> ran{false};
    boost::asio::post(io.context, [&, held = std::move(held)] {
        io.loop.Defer([&ran, held] { ran = true; });
        io.context.stop();
    });
    EXPECT_EQ(io.Ended(), "");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace TransportLoopTestsLocal
