#include "FileAccessor/Unix/RequestWorkers.h"

#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Thread/AlternateSignalStack.h"

#include <algorithm>
#include <chrono>

namespace {
// How long an idle thread sleeps between looks at its word; any wake-up comes earlier.
constexpr std::chrono::hours IdleLook{1};
} // namespace

RequestWorkers::RequestWorkers(std::uint32_t threadCount)
{
    try
    {
        for (std::uint32_t i = 0; i < std::max<std::uint32_t>(threadCount, 1); ++i)
        {
            Worker& worker = m_workers.emplace_back();
            // A request that throws breaks its contract: logged, then the process ends.
            worker.thread = std::thread(
                [this, &worker] { ExecuteGuardedAndRethrow([&] { Run(worker); }, true); });
        }
    }
    catch (...)
    {
        Stop();
        throw;
    }
}

RequestWorkers::~RequestWorkers()
{
    Stop();
}

void RequestWorkers::Post(Request request)
{
    Worker* idle = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        if (!m_idle.empty())
        {
            idle = m_idle.back();
            m_idle.pop_back();
        }
    }
    if (idle != nullptr)
    {
        idle->wakeups.Advance();
    }
}

void RequestWorkers::Stop()
{
    std::vector<Worker*> idle;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        idle.swap(m_idle);
    }
    for (Worker* worker : idle)
    {
        worker->wakeups.Advance();
    }
    for (Worker& worker : m_workers)
    {
        if (worker.thread.joinable())
        {
            worker.thread.join();
        }
    }
}

void RequestWorkers::Run(Worker& worker)
{
    // Lets the crash handlers report a stack overflow of this thread.
    EnsureAlternateSignalStack();
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        if (!m_requests.empty())
        {
            Request request = std::move(m_requests.front());
            m_requests.pop_front();
            lock.unlock();
            request();
            request = nullptr;
            lock.lock();
            continue;
        }
        if (m_stopping)
        {
            return;
        }
        // Listed as idle only while asleep: whoever takes it off the list, under the lock and so
        // after this look, moves the word on and wakes it.
        const std::uint32_t seen = worker.wakeups.Load();
        m_idle.push_back(&worker);
        lock.unlock();
        while (!worker.wakeups.WaitWhile(seen, IdleLook))
        {}
        lock.lock();
    }
}
