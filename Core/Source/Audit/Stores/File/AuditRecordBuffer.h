#pragma once

// Collects audit records in memory and hands their JSON lines to the log writer in large pieces:
// when a batch's text reaches the capacity, and otherwise once per flush period. Two batches, so
// that records keep arriving while the older one is written; each batch's text is split by month
// (the first month's lines, then every later line), so that each piece belongs to one month's
// log file. Until its records are in the log files it answers the reader's questions about them.
//
// Runs inside one actor; the sink suspends the fiber, and meanwhile other puts, flushes and gets
// run. A flush asked for while one is under way does nothing; when the write ends, a batch that
// filled meanwhile is flushed at once. A sink that fails never blocks later flushes: the failed
// batch keeps the text not yet written (a piece already written is not written again) and its
// records, the next flush tries it once more before the newer records, and a second failure
// drops it.

#include "Actors/RemoveLock.h"
#include "Audit/AuditQuery.h"
#include "Audit/AuditRecord.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimerDispatcher.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AuditRecordBuffer : public Logger
{
public:
    // Takes the first record's timestamp and complete lines of one month.
    using Sink = std::function<void(std::uint64_t, std::string_view)>;

    static constexpr std::uint64_t NoTimestamp = std::numeric_limits<std::uint64_t>::max();

    struct Params
    {
        // 1: the store has a buffer; any other value: none.
        std::int32_t mode = 1;
        // Bytes of JSON text per batch.
        std::uint64_t capacity = 2000000;
        // Milliseconds.
        std::uint64_t flushPeriod = 5000;
    };

    struct InitParams
    {
        Sink sink;
        TimerDispatcher* dispatcher = nullptr;
    };

    explicit AuditRecordBuffer(const Params& params);
    // Removes the flush timer when Stop did not; flushes nothing.
    ~AuditRecordBuffer();

    // Gives the batches the sink and registers the flush timer; binds the operation counter to
    // the running actor. REQUIRES: inside the actor; the dispatcher outlives Stop.
    void Init(const InitParams& params);

    // Appends the record's line; flushes within the call when the batch is full.
    void Put(std::unique_ptr<AuditRecord> record);

    // Hands the active batch to the sink, unless a flush is under way or it holds nothing. A
    // sink failure passes to the caller.
    void Flush();

    // Removes the timer, waits for the puts, flushes and gets under way, and hands what is left
    // to the sink. A second call does nothing.
    void Stop();

    // The buffered records with from <= timestamp < to, oldest first, at most maxRecords.
    AuditRecords Get(const AuditQuery& query, const AuditQueryLimiter& limiter);

    // The first timestamp still only in the buffer; NoTimestamp when it holds nothing.
    std::uint64_t OldestTimestamp() const;

    // Whether every record from the query's start on is still in the buffer.
    bool CoversFrom(const AuditQuery& query) const;

private:
    struct TextChunk
    {
        std::string text;
        std::uint64_t firstTimestamp = NoTimestamp;
        Sink sink;
    };

    struct Batch
    {
        std::vector<std::unique_ptr<AuditRecord>> records;
        std::array<TextChunk, 2> chunks;
        std::size_t chunkIndex = 0;
        std::uint64_t capacity = 0;
        // How many of the first records have their lines in chunk 0.
        std::size_t chunk0Records = 0;

        void Append(std::unique_ptr<AuditRecord> record);
        bool IsFull() const;
        bool IsEmpty() const { return records.empty(); }
        // Hands the chunks with text to their sink; a chunk written is emptied at once, with its
        // records, so a failure in the second chunk leaves only that one for the retry.
        void Drain();
        // The first timestamp of the text not yet written; NoTimestamp when there is none.
        std::uint64_t FirstTimestamp() const;
        void Clear();
    };

    // Drains the batch with `flushing` set, cleared on every exit.
    void DrainWithFlag(Batch& batch);

    Params params;
    bool flushing = false;
    TimerDispatcher* dispatcher = nullptr;
    TimerDispatcher::Handle timer = std::numeric_limits<TimerDispatcher::Handle>::max();
    std::optional<RemoveLock> operations;
    std::array<Batch, 2> batches;
    std::size_t active = 0;
    std::size_t other = 1;
};
