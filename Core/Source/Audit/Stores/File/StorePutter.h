#pragma once

// The writing half of the audit file store: appends the JSON lines of the records that reach it
// to this client node's active log file, through the file-system actor, either one record at a
// time or, with a record buffer, many lines of one month at a time. Records about the audit
// directory itself are dropped, and so is text that arrives while the audit directory is missing
// or is not the real one (with an information line; the next write tries again).
//
// Runs inside one actor. Every file-system call suspends the fiber, so several WriteLine calls
// can be under way together: the write mutex takes them one at a time, in arrival order, each
// from the choice of its file until its text is written. A file is closed only after the writes
// to it have ended (LogFileRotator). A write that fails closes its file before the next text
// chooses one, so that text starts a new file and no file holds a gap or a torn line in front of
// later text.

#include "Actors/ActorRef.h"
#include "Actors/Mutex.h"
#include "Audit/AuditRecord.h"
#include "Audit/Stores/File/Helpers/Log/LogDirCreator.h"
#include "Audit/Stores/File/Helpers/Log/LogFileRotator.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimerDispatcher.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class AuditRecordBuffer;

class StorePutter : public Logger
{
public:
    struct Params
    {
        std::string name;
        ActorRef fileSystem;
        // The node directory (MakeAuditLogDirPath).
        boost::filesystem::path auditDir;
        // Microseconds.
        std::uint64_t rotationPeriod = 0;
        // Not owned; null when records are written one at a time.
        AuditRecordBuffer* buffer = nullptr;
    };

    // No file-system call.
    explicit StorePutter(const Params& params);
    ~StorePutter();

    // Binds the write mutex to the running actor, starts the buffer's flushing (when there is a
    // buffer) and the rotation timer. REQUIRES: inside the actor; the dispatcher outlives Stop.
    void Init(TimerDispatcher* dispatcher);

    // Drops a record whose entry path lies in the audit directory; otherwise moves it into the
    // buffer, or writes its line at once. Without a buffer the record is left to the caller.
    void Put(std::unique_ptr<AuditRecord>& record);

    // Appends the text (complete lines) to the log file that the timestamp selects. Errors other
    // than the audit directory's absence pass to the caller; the file is closed then.
    void WriteLine(std::uint64_t timestamp, std::string_view text);

    // Closes the active log file once its writes have ended. Nothing may be written afterwards.
    void Stop();

private:
    void InitBuffer(TimerDispatcher* dispatcher);

    ActorRef fileSystem;
    std::unique_ptr<LogDirCreator> dirCreator;
    std::unique_ptr<LogFileRotator> rotator;
    std::unique_ptr<Mutex> writeMutex;
    AuditRecordBuffer* buffer;
    // The offset of the next write into the current log file.
    std::uint64_t bytesWritten = 0;
};
