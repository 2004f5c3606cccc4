#include "Common/Thread/SpinLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SpinLockLocal {
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the word where the atomic keeps it");

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word)
{
    return reinterpret_cast<std::uint32_t*>(&word);
}
} // namespace SpinLockLocal

void SpinLock::LockContended() noexcept
{
    for (int round = 2; round <= MaxSpinRound; round *= 2)
    {
        for (int i = 0; i < round; ++i)
        {
            Relax();
        }
        if (try_lock())
        {
            return;
        }
    }
    // From here on the lock is taken as Sleeping, since other waiters may sleep beside this
    // one: the unlock that frees it then wakes the next, which sets Sleeping again.
    while (m_state.exchange(Sleeping, std::memory_order_acquire) != Free)
    {
        // Returns at once when the word no longer says Sleeping (an unlock came between).
        syscall(SYS_futex, SpinLockLocal::FutexWord(m_state), FUTEX_WAIT_PRIVATE, Sleeping, nullptr,
                nullptr, 0);
    }
}

void SpinLock::WakeOne() noexcept
{
    syscall(SYS_futex, SpinLockLocal::FutexWord(m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}
