#pragma once

// The facade's operation statistics: one FileSystemPerformance record behind one lock (the
// facade uses a SpinLock; any Lockable serves, so that the spin lock can be measured against a
// mutex). An operation is counted twice: when it starts (outstanding) and when its guard closes
// (success with its time, or failure; its latency band in both cases). Every read and write of
// the record takes the lock; readers get whole copies, so no counter is ever read torn. The lock
// is held for a few additions only, never across a call.

#include "Common/Thread/SpinLock.h"
#include "FileSystem/Client/FileSystemFacadeOps.h"
#include "FileSystem/Client/Interfaces/FileSystemPerformance.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>

template <typename Lock>
class FacadeStatistics
{
public:
    using Clock = std::chrono::steady_clock;

    // Counts one operation of `code` from construction (outstanding) to destruction: a failure
    // when the guard is destroyed by an exception leaving its scope, else a success with the
    // microseconds since `start`.
    class OperationGuard
    {
    public:
        OperationGuard(FacadeStatistics& statistics, std::uint32_t code, Clock::time_point start)
            : statistics(statistics)
            , code(code)
            , start(start)
            , exceptionsAtStart(std::uncaught_exceptions())
        {
            statistics.Begin(code);
        }
        ~OperationGuard()
        {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            statistics.End(code,
                           static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)),
                           std::uncaught_exceptions() > exceptionsAtStart);
        }
        OperationGuard(const OperationGuard&) = delete;
        OperationGuard& operator=(const OperationGuard&) = delete;

    private:
        FacadeStatistics& statistics;
        const std::uint32_t code;
        const Clock::time_point start;
        const int exceptionsAtStart;
    };

    // One operation of `code` started.
    void Begin(std::uint32_t code)
    {
        std::lock_guard guard(lock);
        ++performance.outstandingOps;
        ++*BlockOf(FacadeOpCategoryOf(code)).outstanding;
    }

    // One operation of `code` ended after `elapsedUs`: failed (no time added) or succeeded.
    void End(std::uint32_t code, std::uint64_t elapsedUs, bool failed)
    {
        const FacadeOpCategory category = FacadeOpCategoryOf(code);
        const std::uint64_t elapsedMs = elapsedUs / 1000;
        std::lock_guard guard(lock);
        Close(Block{&performance.totalOps, &performance.totalOpFailures, &performance.totalOpTime,
                    &performance.outstandingOps},
              elapsedUs, failed);
        Close(BlockOf(category), elapsedUs, failed);
        CountLatency(performance.opsLatencies, elapsedMs);
        if (category == FacadeOpCategory::Read)
        {
            CountLatency(performance.readLatencies, elapsedMs);
        }
        else if (category == FacadeOpCategory::Write)
        {
            CountLatency(performance.writeLatencies, elapsedMs);
        }
        else if (category == FacadeOpCategory::GetInfo)
        {
            CountLatency(performance.getInfoLatencies, elapsedMs);
        }
    }

    void AddTimedOut()
    {
        std::lock_guard guard(lock);
        ++performance.totalTimedoutOps;
    }
    void AddBytesRead(std::uint64_t bytes)
    {
        std::lock_guard guard(lock);
        performance.totalBytesRead += bytes;
    }
    void AddBytesWritten(std::uint64_t bytes)
    {
        std::lock_guard guard(lock);
        performance.totalBytesWritten += bytes;
    }

    // A copy of the whole record.
    FileSystemPerformance Copy() const
    {
        std::lock_guard guard(lock);
        return performance;
    }

    // Takes the actor's tail into the record and returns a copy of the whole record.
    FileSystemPerformance CopyWithActorTail(const FileSystemPerformance& actorRecord)
    {
        std::lock_guard guard(lock);
        performance.CopyActorTail(actorRecord);
        return performance;
    }

private:
    struct Block
    {
        std::uint64_t* total;
        std::uint64_t* failures;
        std::uint64_t* time;
        std::uint64_t* outstanding;
    };

    Block BlockOf(FacadeOpCategory category)
    {
        FileSystemPerformance& p = performance;
        switch (category)
        {
        case FacadeOpCategory::Read:
            return {&p.totalReads, &p.totalReadFailures, &p.totalReadTime, &p.outstandingReads};
        case FacadeOpCategory::Write:
            return {&p.totalWrites, &p.totalWriteFailures, &p.totalWriteTime, &p.outstandingWrites};
        case FacadeOpCategory::Open:
            return {&p.totalOpens, &p.totalOpenFailures, &p.totalOpenTime, &p.outstandingOpens};
        case FacadeOpCategory::Create:
            return {&p.totalCreates, &p.totalCreateFailures, &p.totalCreateTime,
                    &p.outstandingCreates};
        case FacadeOpCategory::Delete:
            return {&p.totalDeletes, &p.totalDeleteFailures, &p.totalDeleteTime,
                    &p.outstandingDeletes};
        case FacadeOpCategory::GetInfo:
            return {&p.totalGetInfos, &p.totalGetInfoFailures, &p.totalGetInfoTime,
                    &p.outstandingGetInfos};
        case FacadeOpCategory::Move:
            return {&p.totalMoves, &p.totalMoveFailures, &p.totalMoveTime, &p.outstandingMoves};
        case FacadeOpCategory::Lock:
            return {&p.totalLocks, &p.totalLockFailures, &p.totalLockTime, &p.outstandingLocks};
        case FacadeOpCategory::Other:
            break;
        }
        return {&p.totalOther, &p.totalOtherFailures, &p.totalOtherTime, &p.outstandingOther};
    }

    static void Close(const Block& block, std::uint64_t elapsedUs, bool failed)
    {
        --*block.outstanding;
        if (failed)
        {
            ++*block.failures;
        }
        else
        {
            ++*block.total;
            *block.time += elapsedUs;
        }
    }

    // Bisection over the ascending limits: the band of the last limit not above the value.
    static void CountLatency(BandedCounter<std::uint64_t>& counter, std::uint64_t elapsedMs)
    {
        const auto& limits = counter.GetLimits();
        const auto above = std::upper_bound(limits.begin(), limits.end(), elapsedMs);
        if (above != limits.begin())
        {
            counter.AddToBand(static_cast<std::size_t>(above - limits.begin()) - 1, 1);
        }
    }

    mutable Lock lock;
    FileSystemPerformance performance;
};

using FacadeStats = FacadeStatistics<SpinLock>;
