/*
 * Keeps running operations in an intrusive list ordered by start and reports the overdue ones.
 * StartOperation appends a record and the destruction of its context takes it out again; both then
 * call CheckTimeouts, which walks the list from the oldest end. The list, its count and the
 * changes of the enabled flag are guarded by one lock, while atomics let the frequent calls return
 * early without taking it.
 */
#include "FileSystem/Client/OpTimeoutManager.h"

#include "Common/BasicTypes/ScopedAction.h"

#include <mutex>

namespace OpTimeoutManagerLocal {

// The cast drops fractions: 999.9 ms counts as 999, which is not yet overdue for a time-out of
// 1000.
std::int64_t ElapsedMs(OpTimeoutManager::Clock::time_point from,
                       OpTimeoutManager::Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace OpTimeoutManagerLocal

std::shared_ptr<OpTimeoutManager> OpTimeoutManager::Create(std::int64_t timeoutMs,
                                                           std::shared_ptr<TimeProvider> clock)
{
    return std::shared_ptr<OpTimeoutManager>(new OpTimeoutManager(timeoutMs, std::move(clock)));
}

OpTimeoutManager::OpTimeoutManager(std::int64_t timeoutMs, std::shared_ptr<TimeProvider> clock)
    : timeout(timeoutMs)
    , checkInterval(CheckIntervalFor(timeoutMs))
    , clockSource(clock != nullptr ? std::move(clock) : std::make_shared<SteadyTimeProvider>())
{}

OpTimeoutManager::~OpTimeoutManager()
{
    Disable();
}

// A time-out of 1000 gives 250, while 7 gives 1. Zero and negative time-outs also give 1, so the
// interval is never below 1.
std::int64_t OpTimeoutManager::CheckIntervalFor(std::int64_t timeoutMs)
{
    const std::int64_t interval = timeoutMs / 4;
    return interval < 2 ? 1 : interval;
}

void OpTimeoutManager::Enable()
{
    std::lock_guard guard(lock);
    if (enabled.load(std::memory_order_relaxed))
    {
        return;
    }
    UnlistAll();
    enabled.store(true, std::memory_order_release);
}

void OpTimeoutManager::Disable()
{
    std::lock_guard guard(lock);
    if (!enabled.load(std::memory_order_relaxed))
    {
        return;
    }
    // The flag goes down before the list is emptied, so a start waiting for the lock sees it and
    // does not list its record afterwards. The final scan ignores the check interval.
    enabled.store(false, std::memory_order_release);
    ScanOverdue(Now());
    UnlistAll();
}

void OpTimeoutManager::Append(OpContext& operation)
{
    operation.previous = newest;
    operation.next = nullptr;
    (newest != nullptr ? newest->next : oldest) = &operation;
    newest = &operation;
    operation.listed = true;
    ++listedCount;
}

// The record must be listed. An unlisted one has no neighbours, so both ends of the list would
// become null and the other records would be lost.
void OpTimeoutManager::Unlist(OpContext& operation)
{
    (operation.previous != nullptr ? operation.previous->next : oldest) = operation.next;
    (operation.next != nullptr ? operation.next->previous : newest) = operation.previous;
    operation.previous = nullptr;
    operation.next = nullptr;
    operation.listed = false;
    --listedCount;
}

void OpTimeoutManager::UnlistAll()
{
    while (oldest != nullptr)
    {
        Unlist(*oldest);
    }
}

std::shared_ptr<OpTimeoutManager::OpContext> OpTimeoutManager::StartOperation(Callback callback)
{
    if (!enabled.load(std::memory_order_acquire))
    {
        return nullptr;
    }
    const std::uint64_t id = lastId.fetch_add(1) + 1;
    auto operation = std::make_shared<OpContext>(this);
    operation->timeout = timeout;
    operation->id = id;
    operation->start = Now();
    operation->callback = std::move(callback);
    {
        std::lock_guard guard(lock);
        // Disable can run between the first check and taking the lock, so the flag is read again
        // before listing.
        if (!enabled.load(std::memory_order_relaxed))
        {
            // Never listed: its end must not report it either.
            operation->manager = nullptr;
            return nullptr;
        }
        Append(*operation);
    }
    // A scan that throws here ends the operation with its context, unlisted.
    CheckTimeouts();
    return operation;
}

void OpTimeoutManager::CheckTimeouts()
{
    const Clock::time_point now = Now();
    // Each start and end comes through here; with a time-out of 1000, calls less than 250 ms after
    // the last scan stop at this line.
    if (OpTimeoutManagerLocal::ElapsedMs(lastScan.load(), now) < checkInterval)
    {
        return;
    }
    if (scanning.exchange(true))
    {
        return;
    }
    // A throwing callback must not leave the flag set, which would end every later scan.
    const ScopedAction endScan([this] { scanning.store(false); });
    std::lock_guard guard(lock);
    // Stored before the scan, so a scan cut short by a throwing callback still counts and the next
    // one waits a full interval.
    lastScan.store(now);
    ScanOverdue(now);
}

void OpTimeoutManager::ScanOverdue(Clock::time_point now)
{
    // A listed record stays valid here: its context's end waits for the lock before its memory
    // goes.
    while (oldest != nullptr)
    {
        OpContext& operation = *oldest;
        const std::int64_t elapsed = OpTimeoutManagerLocal::ElapsedMs(operation.start, now);
        if (elapsed < operation.timeout)
        {
            // Records behind it started later and carry the same time-out.
            return;
        }
        // Unlisted before its callback runs: a record is reported by a scan at most once.
        Unlist(operation);
        if (operation.callback)
        {
            operation.callback(operation.id, elapsed, CheckTimeoutCheckpoint);
        }
    }
}

// The record leaves the list before the scan, so ending an operation never reports itself as
// "checkTimeout". With a time-out of 1000, an operation ending after 1200 ms gets "exit" with
// about 1200, whether or not an earlier scan reported it.
void OpTimeoutManager::EndOperation(OpContext& operation)
{
    {
        std::lock_guard guard(lock);
        if (operation.listed)
        {
            Unlist(operation);
        }
    }
    CheckTimeouts();
    const std::int64_t elapsed = OpTimeoutManagerLocal::ElapsedMs(operation.start, Now());
    if (elapsed >= operation.timeout && operation.callback)
    {
        operation.callback(operation.id, elapsed, ExitCheckpoint);
    }
}

std::size_t OpTimeoutManager::GetListedCount() const
{
    std::lock_guard guard(lock);
    return listedCount;
}

OpTimeoutManager::OpContext::~OpContext()
{
    // An exception of the callback must not leave a destructor.
    if (manager == nullptr)
    {
        return;
    }
    try
    {
        manager->EndOperation(*this);
    }
    catch (...)
    {}
}
