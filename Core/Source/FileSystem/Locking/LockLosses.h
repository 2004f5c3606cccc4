#pragma once

// How the handles of a node learn, on every change they make, whether the locks they were granted
// are still held: the file-locking client counts the times the hub took this node's locks away,
// and each handle keeps the count it saw before its first lock was granted. A write is then two
// atomic reads, never a look into the lock tables of another actor.

#include <atomic>
#include <cstdint>

// The times the hub has told this node that its locks are gone (a renewal refused for an ended
// lease). Shared by the node's file-locking client, which advances it, and its file system, which
// reads it. Thread-safe.
class LockLosses
{
public:
    std::uint64_t Count() const { return count.load(std::memory_order_acquire); }
    // Every lock granted before this call may have gone to another node.
    void Advance() { count.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<std::uint64_t> count{0};
};

// The lock an opening of a file holds, as far as changes through it must know: none, or the
// count of lock losses read before its first lock was asked for. Shared by the copies of one
// handle (the open's result, the callers' copies, the contexts made from them). Thread-safe.
class HandleLockStamp
{
public:
    // Records a lock granted to the handle that was asked for when the node had lost its locks
    // `lossesBefore` times; the first (oldest) lock is the one that counts, since a loss takes
    // every lock of the node.
    void Granted(std::uint64_t lossesBefore)
    {
        const std::uint64_t stamp = lossesBefore + 1;
        std::uint64_t held = value.load(std::memory_order_acquire);
        while ((held == 0 || stamp < held) &&
               !value.compare_exchange_weak(held, stamp, std::memory_order_acq_rel))
        {}
    }

    // Whether the handle holds a lock that a loss counted in `losses` has taken away. A handle
    // that never held a lock has nothing to lose.
    bool Lost(const LockLosses& losses) const
    {
        const std::uint64_t stamp = value.load(std::memory_order_acquire);
        return stamp != 0 && losses.Count() >= stamp;
    }

private:
    std::atomic<std::uint64_t> value{0};
};
