/*
 * Gathers records in an active batch and writes them out through a sink while a second batch takes
 * the new ones. Put appends and starts a flush when the text is full, and the timer starts one
 * otherwise; Flush swaps the two indexes and drains the batch that was active. A non-empty `other`
 * batch with no flush running marks a failed write, which the next flush handles first. Init must
 * run before Put, Flush or Get, which use `operations` without checking it; Stop also accepts a
 * buffer that was never initialised.
 */
#include "Audit/Stores/File/AuditRecordBuffer.h"

#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/AuditRecordJson.h"
#include "Common/BasicTypes/ScopedAction.h"

#include <chrono>

namespace {
// Collects in order the records with from <= timestamp, up to the first at or after `to`, at
// most `limit` of them in `result`.
void Collect(const std::vector<std::unique_ptr<AuditRecord>>& records, const AuditQuery& query,
             std::uint64_t limit, AuditRecords& result)
{
    // Relies on the records being in time order, since it stops at the first one at or after `to`.
    // The limit counts what `result` already holds: with a limit of 100 and 60 records from an
    // earlier call, at most 40 are added.
    for (const auto& record : records)
    {
        if (result.size() >= limit || record->timestamp >= query.to)
        {
            return;
        }
        if (record->timestamp >= query.from)
        {
            result.push_back(*record);
        }
    }
}
} // namespace

void AuditRecordBuffer::Batch::Append(std::unique_ptr<AuditRecord> record)
{
    // Once chunk 1 is in use nothing goes back to chunk 0, so the records of chunk 0 stay a prefix
    // of `records`. Two January records and then one of February give chunk0Records = 2 out of 3.
    if (chunkIndex == 0 && !chunks[0].text.empty() &&
        IsDifferentMonth(chunks[0].firstTimestamp, record->timestamp))
    {
        chunkIndex = 1;
    }
    TextChunk& chunk = chunks[chunkIndex];
    chunk.text += AuditRecordToJsonLine(*record);
    if (chunk.firstTimestamp == NoTimestamp)
    {
        chunk.firstTimestamp = record->timestamp;
    }
    if (chunkIndex == 0)
    {
        ++chunk0Records;
    }
    records.push_back(std::move(record));
}

bool AuditRecordBuffer::Batch::IsFull() const
{
    return chunks[0].text.size() + chunks[1].text.size() >= capacity;
}

std::uint64_t AuditRecordBuffer::Batch::FirstTimestamp() const
{
    return chunks[0].text.empty() ? chunks[1].firstTimestamp : chunks[0].firstTimestamp;
}

void AuditRecordBuffer::Batch::Drain()
{
    for (std::size_t index = 0; index < chunks.size(); ++index)
    {
        TextChunk& chunk = chunks[index];
        if (chunk.text.empty())
        {
            continue;
        }
        // The text is cleared only after the sink returns, so an exception keeps it for the retry.
        // With 2 + 1 records, the first pass erases 2 and the second the 1 left.
        chunk.sink(chunk.firstTimestamp, chunk.text);
        chunk.text.clear();
        chunk.firstTimestamp = NoTimestamp;
        // Its records are in the log file now: the reader must not find them here as well.
        const std::size_t written = index == 0 ? chunk0Records : records.size();
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(written));
        chunk0Records = 0;
    }
    Clear();
}

void AuditRecordBuffer::Batch::Clear()
{
    for (TextChunk& chunk : chunks)
    {
        chunk.text.clear();
        chunk.firstTimestamp = NoTimestamp;
    }
    chunkIndex = 0;
    chunk0Records = 0;
    records.clear();
}

AuditRecordBuffer::AuditRecordBuffer(const Params& params)
    : Logger("AuditorFileStore")
    , params(params)
{}

AuditRecordBuffer::~AuditRecordBuffer()
{
    // Without Stop the timer would call into a freed buffer.
    if (dispatcher != nullptr && !(operations && operations->IsClosed()))
    {
        dispatcher->RemoveTimer(timer);
    }
}

void AuditRecordBuffer::Init(const InitParams& init)
{
    operations.emplace();
    for (Batch& batch : batches)
    {
        batch.capacity = params.capacity;
        for (TextChunk& chunk : batch.chunks)
        {
            chunk.sink = init.sink;
            // Fullness is tested after a line is added, so the text can run past the capacity; the
            // extra tenth leaves room for that. With a capacity of 2000000 each of the four chunks
            // reserves 2200000 bytes.
            chunk.text.reserve(
                static_cast<std::size_t>(static_cast<double>(params.capacity) * 1.1));
        }
    }
    dispatcher = init.dispatcher;
    timer = dispatcher->RegisterTimer([this] { Flush(); },
                                      std::chrono::milliseconds(params.flushPeriod));
}

void AuditRecordBuffer::Put(std::unique_ptr<AuditRecord> record)
{
    const bool acquired = operations->Acquire();
    const ScopedAction release([&] {
        if (acquired)
        {
            operations->Release();
        }
    });
    batches[active].Append(std::move(record));
    if (!flushing && batches[active].IsFull())
    {
        Flush();
    }
}

void AuditRecordBuffer::DrainWithFlag(Batch& batch)
{
    flushing = true;
    // A flag left set after an exception would make every later Flush return at once.
    const ScopedAction clear([this] { flushing = false; });
    batch.Drain();
}

void AuditRecordBuffer::Flush()
{
    const bool acquired = operations->Acquire();
    const ScopedAction release([&] {
        if (acquired)
        {
            operations->Release();
        }
    });
    if (flushing)
    {
        return;
    }
    if (!batches[other].IsEmpty())
    {
        // The batch whose write failed last time goes first, once more.
        try
        {
            DrainWithFlag(batches[other]);
        }
        catch (...)
        {
            Log(LogLevel::Error, "Dropping ", batches[other].records.size(),
                " audit records whose log write failed twice");
            // Emptying the batch lets a later flush reach the active one. If batch A fails, the
            // next flush retries it; on the second failure A is dropped, the exception leaves, and
            // the newer batch B waits for the flush after that.
            batches[other].Clear();
            throw;
        }
    }
    while (!flushing && !batches[active].IsEmpty())
    {
        dispatcher->ResetTimer(timer);
        // Swapping before the sink call sends puts that arrive during the write into the empty
        // batch, while `other` keeps naming the one being written.
        std::swap(active, other);
        DrainWithFlag(batches[other]);
        Log(LogLevel::Debug, "AuditRecordBuffer flushed.");
        // A batch that filled while the sink wrote is flushed at once; otherwise the timer's.
        if (!batches[active].IsFull())
        {
            break;
        }
    }
}

void AuditRecordBuffer::Stop()
{
    if (!operations || operations->IsClosed())
    {
        return;
    }
    if (dispatcher != nullptr)
    {
        dispatcher->RemoveTimer(timer);
    }
    operations->Close();
    // The older batch goes first, so that its lines reach the log before the newer ones.
    for (const std::size_t index : {other, active})
    {
        if (!batches[index].IsEmpty())
        {
            DrainWithFlag(batches[index]);
            Log(LogLevel::Debug, "AuditRecordBuffer flushed.");
        }
    }
}

AuditRecords AuditRecordBuffer::Get(const AuditQuery& query, const AuditQueryLimiter& limiter)
{
    const bool acquired = operations->Acquire();
    const ScopedAction release([&] {
        if (acquired)
        {
            operations->Release();
        }
    });
    AuditRecords result;
    Collect(batches[other].records, query, limiter.maxRecords, result);
    Collect(batches[active].records, query, limiter.maxRecords, result);
    return result;
}

std::uint64_t AuditRecordBuffer::OldestTimestamp() const
{
    // The other batch holds records while it is written, or after its write failed.
    if (!batches[other].IsEmpty())
    {
        return batches[other].FirstTimestamp();
    }
    if (batches[active].IsEmpty())
    {
        return NoTimestamp;
    }
    return batches[active].FirstTimestamp();
}

bool AuditRecordBuffer::CoversFrom(const AuditQuery& query) const
{
    // With an oldest timestamp of 5000, a query from 6000 is covered and one from 4000 is not. An
    // empty buffer gives NoTimestamp, the largest value, so a smaller start counts as not covered.
    return query.from >= OldestTimestamp();
}
