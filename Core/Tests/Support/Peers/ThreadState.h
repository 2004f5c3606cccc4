#pragma once

// What the kernel says of a thread of this process, for tests of waits that must sleep until
// their event instead of spinning or yielding.

#include "Common/Thread/SpinLock.h"
#include "Common/Thread/UsableCores.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

inline pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether the thread sleeps in the kernel (state S in its stat line); false for a thread that
// runs, waits for a core (R) or is gone.
inline bool ThreadSleeps(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Keeps every core this process may use busy from Start() until it goes, so that a wait under test
// competes for the cores as on a loaded machine (where a thread that slept on a timer waits for
// the scheduler's tick). Its threads end also when an assertion ends the test early.
class BusyCores
{
public:
    BusyCores() = default;
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads)
        {
            thread.join();
        }
    }

    void Start()
    {
        for (std::uint32_t i = 0; i < UsableCores(); ++i)
        {
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                {
                    SpinLock::Relax();
                }
            });
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
