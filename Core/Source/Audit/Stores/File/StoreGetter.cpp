#include "Audit/Stores/File/StoreGetter.h"

#include "Actors/CallActor.h"
#include "Audit/Stores/File/AuditRecordBuffer.h"
#include "Audit/Stores/File/Helpers/Log/LogDirCrawler.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Audit/Utils/Json/AuditRecordJson.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Buffers/MutableBuffer.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"

#include <algorithm>
#include <exception>
#include <optional>

StoreGetter::StoreGetter(const Params& params)
    : Logger(params.name)
    , params(params)
{}

AuditRecords StoreGetter::Get(const AuditQuery& query, const AuditQueryLimiter& limiter)
{
    if (params.buffer == nullptr)
    {
        return AwaitGetFromFiles(query, limiter);
    }
    const std::uint64_t oldest = params.buffer->OldestTimestamp();
    if (query.from >= oldest)
    {
        return params.buffer->Get(query, limiter);
    }
    AuditRecords result = AwaitGetFromFiles(ClipQueryEnd(query, oldest), limiter);
    AwaitGetFlushedRecords(query, limiter.maxRecords, oldest, result);
    if (result.size() < limiter.maxRecords)
    {
        AuditRecords buffered =
            params.buffer->Get(query, AuditQueryLimiter{limiter.maxRecords - result.size()});
        AppendUpTo(result, std::move(buffered), limiter.maxRecords);
    }
    return result;
}

void StoreGetter::AwaitGetFlushedRecords(const AuditQuery& query, std::uint64_t limit,
                                         std::uint64_t oldest, AuditRecords& result)
{
    std::uint64_t from = oldest;
    for (std::uint64_t now = params.buffer->OldestTimestamp(); now != from && result.size() < limit;
         now = params.buffer->OldestTimestamp())
    {
        if (from < query.to)
        {
            const AuditQuery flushed{from, std::min(now, query.to)};
            AppendUpTo(result, AwaitGetFromFiles(flushed, AuditQueryLimiter{limit - result.size()}),
                       limit);
        }
        from = now;
    }
}

AuditRecords StoreGetter::AwaitGetFromFiles(const AuditQuery& query,
                                            const AuditQueryLimiter& limiter)
{
    AuditRecords result;
    if (limiter.maxRecords == 0)
    {
        return result;
    }
    LogDirCrawler(params.fileSystem, params.auditDir)
        .Crawl(query.from, query.to, [&](const boost::filesystem::path& path, const FsEntry&) {
            return ReadFile(path, query, limiter, &result);
        });
    return result;
}

bool StoreGetter::ReadFile(const boost::filesystem::path& path, const AuditQuery& query,
                           const AuditQueryLimiter& limiter, AuditRecords* result)
{
    const FileHandle handle = AwaitOpenForRead(params.fileSystem, path);
    ExecuteWithAwaitingCleanup([&] { ReadFile(handle, query, limiter, result); },
                               [&] { AwaitClose(params.fileSystem, handle); });
    return result->size() < limiter.maxRecords;
}

bool StoreGetter::ReadFile(const FileHandle& handle, const AuditQuery& query,
                           const AuditQueryLimiter& limiter, AuditRecords* result)
{
    std::size_t unreadable = 0;
    AwaitReadFileLines(params.fileSystem, handle, params.readChunkSize, [&](std::string_view line) {
        std::optional<AuditRecord> parsed;
        try
        {
            parsed.emplace(AuditRecordFromJsonLine(std::string(line)));
        }
        catch (const std::exception&)
        {
            // One damaged line costs its own record only, never the query over the file.
            ++unreadable;
            return true;
        }
        AuditRecord& record = *parsed;
        if (record.timestamp >= query.to)
        {
            return false;
        }
        if (record.timestamp >= query.from && result->size() < limiter.maxRecords)
        {
            result->push_back(std::move(record));
        }
        return result->size() < limiter.maxRecords;
    });
    if (unreadable != 0)
    {
        Log(LogLevel::Warning, "Skipped ", unreadable, " unreadable audit records of a log file");
    }
    return result->size() < limiter.maxRecords;
}

void AwaitReadFileLines(const ActorRef& fileSystem, const FileHandle& handle,
                        std::uint32_t chunkSize,
                        const std::function<bool(std::string_view)>& callback)
{
    MutableBuffer buffer(chunkSize);
    std::string pending;
    std::uint64_t offset = 0;
    const FileContext context(handle);
    for (;;)
    {
        const std::size_t count = CallActor(0, fileSystem, &FileSystem::Read, context,
                                            static_cast<BasicMutableBuffer*>(&buffer), offset);
        if (count == 0)
        {
            return;
        }
        pending.append(buffer.GetData(), count);
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start))
        {
            if (!callback(std::string_view(pending).substr(start, end - start)))
            {
                return;
            }
            start = end + 1;
        }
        pending.erase(0, start);
        offset += count;
    }
}

AuditQuery ClipQueryEnd(const AuditQuery& query, std::uint64_t s)
{
    if (query.from <= s && s < query.to)
    {
        return AuditQuery{query.from, s};
    }
    return query;
}

void AppendUpTo(AuditRecords& result, AuditRecords&& more, std::uint64_t limit)
{
    for (AuditRecord& record : more)
    {
        if (result.size() >= limit)
        {
            return;
        }
        result.push_back(std::move(record));
    }
}
