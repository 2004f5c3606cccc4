#include "Actors/DrainStandby.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <future>

namespace {
// Between two looks that found hosts queued: looking costs the core nothing while the
// dispatcher's threads run, and a blocked one is noticed this late at most.
constexpr std::chrono::microseconds LookInterval{100};
} // namespace

DrainStandby::DrainStandby(std::function<Look()> look)
    : m_look(std::move(look))
{
    std::promise<bool> started;
    std::future<bool> running = started.get_future();
    m_thread = std::thread([this, &started] {
        const sched_param priority{};
        const bool idle = pthread_setschedparam(pthread_self(), SCHED_IDLE, &priority) == 0;
        started.set_value(idle);
        if (idle)
        {
            Run();
        }
    });
    m_running = running.get();
}

DrainStandby::~DrainStandby()
{
    m_stopping.store(true, std::memory_order_seq_cst);
    Notify();
    m_thread.join();
}

void DrainStandby::Notify()
{
    m_signal.fetch_add(1, std::memory_order_seq_cst);
    m_signal.notify_one();
}

void DrainStandby::Run()
{
    while (!m_stopping.load(std::memory_order_seq_cst))
    {
        const std::uint32_t seen = m_signal.load(std::memory_order_seq_cst);
        if (m_stopping.load(std::memory_order_seq_cst))
        {
            return;
        }
        if (m_look() == Look::Empty)
        {
            m_signal.wait(seen, std::memory_order_seq_cst);
        }
        else
        {
            std::this_thread::sleep_for(LookInterval);
        }
    }
}
