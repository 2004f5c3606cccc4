#pragma once

// Watches the facade's running operations and reports the ones that run longer than the
// operation time-out. It never cancels or fails an operation: it calls the operation's callback
// once when a scan finds it overdue (checkpoint "checkTimeout") and once more when it ends late
// (checkpoint "exit"). There is no thread or timer: scans ride on the starts and ends of
// operations, at most one per check interval, so a hung operation is reported only when another
// operation starts or ends at least one interval after the previous scan.
//
//     auto manager = OpTimeoutManager::Create(timeoutMs);
//     if (timeoutMs > 0) manager->Enable();
//     auto context = manager->StartOperation(callback);   // empty while disabled
//     ... the operation ...
//     context.reset();                                     // ends it, maybe "exit"
//
// Thread-safe. "checkTimeout" callbacks run on the scanning thread with the manager's lock held
// and must not call back into the manager; "exit" callbacks run on the operation's own thread
// without the lock. An OpContext refers to its manager without owning it: the owner keeps the
// manager alive while any operation can run.

#include "Common/Thread/SpinLock.h"
#include "Common/Time/TimeProvider.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class OpTimeoutManager : public std::enable_shared_from_this<OpTimeoutManager>
{
public:
    using Clock = std::chrono::steady_clock;
    // (operation id, elapsed milliseconds, checkpoint text).
    using Callback = std::function<void(std::uint64_t, std::int64_t, const char*)>;

    static constexpr const char* CheckTimeoutCheckpoint = "checkTimeout";
    static constexpr const char* ExitCheckpoint = "exit";

    // Held by the operation; releasing the last reference ends the operation for the manager.
    // The record and its links into the manager's list live in the context itself, so that a
    // start costs one allocation: the list holds the records it does not own, and a record leaves
    // it under the lock before its context's memory is released.
    class OpContext
    {
    public:
        explicit OpContext(OpTimeoutManager* manager)
            : manager(manager)
        {}
        OpContext(const OpContext&) = delete;
        OpContext& operator=(const OpContext&) = delete;
        ~OpContext();

        std::uint64_t GetId() const { return id; }

    private:
        friend class OpTimeoutManager;

        std::int64_t timeout = 0;
        std::uint64_t id = 0;
        Clock::time_point start;
        // May be empty.
        Callback callback;
        OpTimeoutManager* manager;
        // Under the manager's lock: the neighbours while listed, oldest first.
        OpContext* previous = nullptr;
        OpContext* next = nullptr;
        bool listed = false;
    };

    // `timeoutMs`: an operation is overdue once its elapsed time reaches it. `clock` (the steady
    // clock when null) is read for every start, end and scan; tests pass a manual one. Starts
    // disabled.
    static std::shared_ptr<OpTimeoutManager> Create(std::int64_t timeoutMs,
                                                    std::shared_ptr<TimeProvider> clock = nullptr);

    OpTimeoutManager(const OpTimeoutManager&) = delete;
    OpTimeoutManager& operator=(const OpTimeoutManager&) = delete;
    // Disables the manager: overdue records still listed get "checkTimeout", then all are let go.
    ~OpTimeoutManager();

    // The milliseconds between two scans: the time-out divided by 4, and 1 when that is less
    // than 2.
    static std::int64_t CheckIntervalFor(std::int64_t timeoutMs);

    // Drops every listed record and enables the manager; does nothing when already enabled.
    void Enable();
    bool IsEnabled() const { return enabled.load(std::memory_order_acquire); }

    // Registers an operation that starts now and returns its context, which the caller holds for
    // the operation's duration; an empty pointer while the manager is disabled (nothing is then
    // ever reported for it). Runs a scan when one is due.
    std::shared_ptr<OpContext> StartOperation(Callback callback);

    // Scans for overdue operations when a scan is due and no other thread is scanning.
    void CheckTimeouts();

    std::int64_t GetTimeout() const { return timeout; }
    std::int64_t GetCheckInterval() const { return checkInterval; }
    // The number of listed (unreported, unended) operations.
    std::size_t GetListedCount() const;

private:
    OpTimeoutManager(std::int64_t timeoutMs, std::shared_ptr<TimeProvider> clock);

    Clock::time_point Now() const { return clockSource->Now(); }
    // Under `lock`: reports and unlists the overdue records, oldest first, stopping at the first
    // one that is not overdue.
    void ScanOverdue(Clock::time_point now);
    void EndOperation(OpContext& operation);
    void Disable();
    // Under `lock`.
    void Append(OpContext& operation);
    void Unlist(OpContext& operation);
    void UnlistAll();

    const std::int64_t timeout;
    const std::int64_t checkInterval;
    std::atomic<bool> enabled{false};
    std::atomic<std::uint64_t> lastId{0};
    std::atomic<bool> scanning{false};
    // At the clock's origin at first, so that the first check scans.
    std::atomic<Clock::time_point> lastScan{Clock::time_point{}};
    mutable SpinLock lock;
    // The listed records, oldest first, and their number.
    OpContext* oldest = nullptr;
    OpContext* newest = nullptr;
    std::size_t listedCount = 0;
    std::shared_ptr<TimeProvider> clockSource;
};
