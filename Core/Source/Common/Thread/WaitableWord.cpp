#include "Common/Thread/WaitableWord.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace {
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the word where the atomic keeps it");

std::uint32_t* Address(std::atomic<std::uint32_t>& word)
{
    return reinterpret_cast<std::uint32_t*>(&word);
}
} // namespace

void WaitableWord::Advance()
{
    // Sequentially consistent on both sides, against WaitWhile: either the sleeper sees the new
    // value before it sleeps, or this thread sees the sleeper and wakes it.
    m_word.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0)
    {
        syscall(SYS_futex, Address(m_word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

bool WaitableWord::WaitWhile(std::uint32_t seen, std::chrono::nanoseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    bool moved = false;
    for (;;)
    {
        if (m_word.load(std::memory_order_seq_cst) != seen)
        {
            moved = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
        {
            break;
        }
        timespec relative{};
        relative.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        relative.tv_nsec = static_cast<long>(left.count() % 1000000000);
        // The kernel sleeps only while the word still holds `seen`: a change made after the
        // look above returns at once.
        syscall(SYS_futex, Address(m_word), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
    }
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return moved;
}
