#include "Zelto/Python/zeltorane/BackgroundCallWorkers.h"

#include "Common/Thread/UsableCores.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace BackgroundCallWorkers {
namespace {

// One process's workers. Never destroyed: a worker still waits on it while the process exits.
struct Pool
{
    std::mutex mutex;
    std::condition_variable wake;
    // Each call's work and finish.
    std::deque<std::pair<std::function<void()>, std::function<void()>>> queue;
    // Threads that will take a queued call: idle, or started and not yet running one.
    std::uint32_t ready = 0;
    std::uint32_t live = 0;
};

std::atomic<Pool*> current{nullptr};

// The child's copy of the parent's pool describes threads that do not exist there, and its mutex
// may have been held by one of them at the fork: the child drops it and makes a new one on its
// first call. The copy is left as it is, queued calls included.
void OnForkInChild()
{
    current.store(nullptr, std::memory_order_relaxed);
}

Pool& CurrentPool()
{
    static const int registered = pthread_atfork(nullptr, nullptr, &OnForkInChild);
    (void)registered;
    Pool* pool = current.load(std::memory_order_acquire);
    if (pool == nullptr)
    {
        Pool* fresh = new Pool;
        if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel))
        {
            pool = fresh;
        }
        else
        {
            delete fresh;
        }
    }
    return *pool;
}

void Serve(Pool& pool)
{
    pthread_setname_np(pthread_self(), "zt-py-calls");
    const std::uint32_t kept = KeptIdle();
    std::unique_lock lock(pool.mutex);
    for (;;)
    {
        while (pool.queue.empty())
        {
            // `ready` counts this thread: more than `kept` of them means one too many idle.
            if (pool.ready > kept)
            {
                --pool.ready;
                --pool.live;
                return;
            }
            pool.wake.wait(lock);
        }
        auto [work, finish] = std::move(pool.queue.front());
        pool.queue.pop_front();
        --pool.ready;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        ++pool.ready;
        lock.unlock();
        finish();
        // Destroyed before the lock is taken again: what the call holds may take locks of its own.
        finish = nullptr;
        lock.lock();
    }
}

} // namespace

std::uint32_t KeptIdle()
{
    static const std::uint32_t kept = std::clamp<std::uint32_t>(UsableCores(), 2, 8);
    return kept;
}

bool Run(std::function<void()>& work, std::function<void()>& finish)
{
    Pool& pool = CurrentPool();
    {
        std::lock_guard lock(pool.mutex);
        if (pool.ready <= pool.queue.size())
        {
            try
            {
                // Waits for the lock, so it finds the call queued.
                std::thread([&pool] { Serve(pool); }).detach();
            }
            catch (const std::system_error&)
            {
                return false;
            }
            ++pool.ready;
            ++pool.live;
        }
        pool.queue.emplace_back(std::move(work), std::move(finish));
    }
    // After the lock is let go: a thread woken while it is held would at once wait for it again.
    pool.wake.notify_one();
    return true;
}

std::uint32_t LiveThreads()
{
    Pool& pool = CurrentPool();
    std::lock_guard lock(pool.mutex);
    return pool.live;
}

} // namespace BackgroundCallWorkers
