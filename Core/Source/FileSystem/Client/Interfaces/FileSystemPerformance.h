#pragma once

// The facade's statistics record, published by the filespace's statistics route under the field
// names. The head (byte totals, time-outs, the category blocks, the all-operations block and the
// latency histograms) is the facade's own; the tail (notification counters and the actor block)
// belongs to the file-system actor and is copied from the actor's record on each
// GetPerformance. Times are steady-clock microseconds; latencies are whole milliseconds by band.
// A plain copyable value: its owner guards it.

#include "Common/Containers/BandedCounter.h"

#include <array>
#include <cstdint>
#include <vector>

struct FileSystemPerformance
{
    // Kinds of file-system notifications counted in the tail.
    static constexpr std::size_t NotificationKinds = 11;

    // The lower band limits of the latency histograms, in milliseconds.
    static const std::vector<std::uint64_t>& LatencyLimits()
    {
        static const std::vector<std::uint64_t> limits{
            0, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000};
        return limits;
    }

    std::uint64_t totalBytesRead = 0;
    std::uint64_t totalBytesWritten = 0;
    std::uint64_t totalTimedoutOps = 0;

    std::uint64_t totalReads = 0;
    std::uint64_t totalReadFailures = 0;
    std::uint64_t totalReadTime = 0;
    std::uint64_t outstandingReads = 0;

    std::uint64_t totalWrites = 0;
    std::uint64_t totalWriteFailures = 0;
    std::uint64_t totalWriteTime = 0;
    std::uint64_t outstandingWrites = 0;

    std::uint64_t totalOpens = 0;
    std::uint64_t totalOpenFailures = 0;
    std::uint64_t totalOpenTime = 0;
    std::uint64_t outstandingOpens = 0;

    std::uint64_t totalCreates = 0;
    std::uint64_t totalCreateFailures = 0;
    std::uint64_t totalCreateTime = 0;
    std::uint64_t outstandingCreates = 0;

    std::uint64_t totalDeletes = 0;
    std::uint64_t totalDeleteFailures = 0;
    std::uint64_t totalDeleteTime = 0;
    std::uint64_t outstandingDeletes = 0;

    std::uint64_t totalGetInfos = 0;
    std::uint64_t totalGetInfoFailures = 0;
    std::uint64_t totalGetInfoTime = 0;
    std::uint64_t outstandingGetInfos = 0;

    std::uint64_t totalMoves = 0;
    std::uint64_t totalMoveFailures = 0;
    std::uint64_t totalMoveTime = 0;
    std::uint64_t outstandingMoves = 0;

    std::uint64_t totalLocks = 0;
    std::uint64_t totalLockFailures = 0;
    std::uint64_t totalLockTime = 0;
    std::uint64_t outstandingLocks = 0;

    std::uint64_t totalOther = 0;
    std::uint64_t totalOtherFailures = 0;
    std::uint64_t totalOtherTime = 0;
    std::uint64_t outstandingOther = 0;

    std::uint64_t totalOps = 0;
    std::uint64_t totalOpFailures = 0;
    std::uint64_t totalOpTime = 0;
    std::uint64_t outstandingOps = 0;

    BandedCounter<std::uint64_t> readLatencies{LatencyLimits()};
    BandedCounter<std::uint64_t> writeLatencies{LatencyLimits()};
    BandedCounter<std::uint64_t> getInfoLatencies{LatencyLimits()};
    BandedCounter<std::uint64_t> opsLatencies{LatencyLimits()};

    // The actor's tail.
    std::uint32_t notifActive = 0;
    // Processed and pending notifications by kind: kinds 0, 1, 3 and 4 are published as the
    // Meta, Path, PathDel and Attr counters, the sums of all kinds as notifProcessed and
    // notifPending.
    std::array<std::uint64_t, NotificationKinds> notifProcessedByKind{};
    std::array<std::uint32_t, NotificationKinds> notifPendingByKind{};
    std::array<std::uint64_t, 5> actorBlock{};

    // The sums over every notification kind, at the counters' own widths: a pending total past
    // 2^32 wraps, as each counter would.
    std::uint64_t TotalProcessed() const
    {
        std::uint64_t total = 0;
        for (const std::uint64_t processed : notifProcessedByKind)
        {
            total += processed;
        }
        return total;
    }

    std::uint32_t TotalPending() const
    {
        std::uint32_t total = 0;
        for (const std::uint32_t pending : notifPendingByKind)
        {
            total += pending;
        }
        return total;
    }

    // Adds the other record's notification counters (active, processed and pending by kind) to
    // this one's, field by field with wrap-around at each field's width. Only the notification
    // counters: the head and the actor block stay as they are.
    void Add(const FileSystemPerformance& other)
    {
        notifActive += other.notifActive;
        for (std::size_t kind = 0; kind < NotificationKinds; ++kind)
        {
            notifProcessedByKind[kind] += other.notifProcessedByKind[kind];
            notifPendingByKind[kind] += other.notifPendingByKind[kind];
        }
    }

    // Overwrites this record's tail with the other's; the head stays.
    void CopyActorTail(const FileSystemPerformance& actorRecord)
    {
        notifActive = actorRecord.notifActive;
        notifProcessedByKind = actorRecord.notifProcessedByKind;
        notifPendingByKind = actorRecord.notifPendingByKind;
        actorBlock = actorRecord.actorBlock;
    }
};
