#pragma once

// The reading half of the audit file store: answers a time range with at most a limit of
// records, oldest first, from this client node's log files and from the record buffer that has
// not yet written its newest records. Keeps no state between queries and takes no lock: while a
// file read suspends the fiber, the buffer may move records into the files, and the catch-up step
// reads those again from the files.
//
// A line that is no complete record is skipped, and one warning per file counts the skipped
// lines: a damaged record fails only itself. A line without its newline (a writer not finished,
// or a torn end after a crash) is not read.

#include "Actors/ActorRef.h"
#include "Audit/AuditQuery.h"
#include "Audit/AuditRecord.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class AuditRecordBuffer;

class StoreGetter : public Logger
{
public:
    struct Params
    {
        std::string name;
        ActorRef fileSystem;
        // The node directory.
        boost::filesystem::path auditDir;
        // Bytes per read call.
        std::uint32_t readChunkSize = 262144;
        // Not owned; null without buffering.
        AuditRecordBuffer* buffer = nullptr;
    };

    explicit StoreGetter(const Params& params);

    AuditRecords Get(const AuditQuery& query, const AuditQueryLimiter& limiter);

    // The matching records of the log files alone.
    AuditRecords AwaitGetFromFiles(const AuditQuery& query, const AuditQueryLimiter& limiter);

private:
    // Appends the file's matches; false when the search need not go on to the next file.
    bool ReadFile(const boost::filesystem::path& path, const AuditQuery& query,
                  const AuditQueryLimiter& limiter, AuditRecords* result);
    bool ReadFile(const FileHandle& handle, const AuditQuery& query,
                  const AuditQueryLimiter& limiter, AuditRecords* result);
    // Reads from the files what the buffer wrote since `oldest` while the fiber was suspended.
    void AwaitGetFlushedRecords(const AuditQuery& query, std::uint64_t limit, std::uint64_t oldest,
                                AuditRecords& result);

    Params params;
};

// Reads the open file from its start in chunks of chunkSize bytes and calls the callback with
// each complete line, without its newline, until it returns false or the file ends; bytes after
// the last newline are not delivered. Suspends an actor's fiber, or blocks a thread outside the
// actor system.
void AwaitReadFileLines(const ActorRef& fileSystem, const FileHandle& handle,
                        std::uint32_t chunkSize,
                        const std::function<bool(std::string_view)>& callback);

// The range from the same start to s when from <= s < to; otherwise unchanged.
AuditQuery ClipQueryEnd(const AuditQuery& query, std::uint64_t s);

// Moves elements of `more`, in order, to the end of `result` until it holds `limit`.
void AppendUpTo(AuditRecords& result, AuditRecords&& more, std::uint64_t limit);
