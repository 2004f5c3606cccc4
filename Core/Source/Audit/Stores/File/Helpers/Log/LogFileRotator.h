#pragma once

// Owns the log writer's current audit log file and decides when a file starts and ends: a new
// file is started when there is none, when the current one has disappeared, or when a record of
// another month arrives (the new file exists before the old one is closed); the current file is
// closed one rotation time after it was started. A file therefore holds one month's records from
// its first record on. Runs inside an actor; the rotation timer fires from the actor's
// TimerDispatcher. Every file-system call suspends the fiber, so the rotator keeps its own
// actor-level mutex around each change of the current file: the timer never closes a file that
// a GetLogFile is still looking at.

#include "Actors/Mutex.h"
#include "Audit/Stores/File/Helpers/Log/ActiveLogFile.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimerDispatcher.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

class LogFileRotator : public Logger
{
public:
    struct Params
    {
        std::string loggerName;
        ActorRef fileSystem;
        // The month directory in which a file starting at the timestamp goes; may throw
        // MissingAuditDirectory or InvalidAuditDirId.
        std::function<boost::filesystem::path(std::uint64_t)> monthDirProvider;
        // Microseconds; below one second it is raised to one second (with a warning), since the
        // timer counts whole milliseconds and a period of 0 would fire without end.
        std::uint64_t rotationTime = 0;
    };

    // What GetLogFile answers: the current file's context, whether it was current before the
    // call, and the write's lease on it, to be held until the write has ended.
    struct FileRef
    {
        FileContext context;
        bool reused = false;
        ActiveLogFile::WriteLease lease;
    };

    static constexpr std::uint64_t MinRotationTime = 1000000;

    explicit LogFileRotator(Params params);

    // Removes the timer (when Init registered one) and closes the current file once its writes
    // have ended.
    ~LogFileRotator();

    LogFileRotator(const LogFileRotator&) = delete;
    LogFileRotator& operator=(const LogFileRotator&) = delete;

    // Registers the rotation timer on the dispatcher and binds the rotator's mutex to the running
    // actor. REQUIRES: inside the actor; the dispatcher outlives this.
    void Init(TimerDispatcher* dispatcher);

    // The file for a record stamped t; starts a new one as described above. A failure of the
    // month-directory provider leaves the current file as it was. REQUIRES: Init ran.
    FileRef GetLogFile(std::uint64_t t);

    // Closes the current file when it is the one the context names (after a failed write, so
    // that the next text starts a new file instead of leaving a gap); its other writes end first.
    void CloseFile(const FileContext& context);

    std::uint64_t GetRotationTime() const { return rotationTime; }

private:
    // Makes the file for t current and returns the previous one, still open.
    std::unique_ptr<ActiveLogFile> StartNewFile(std::uint64_t t);
    // Under the mutex (when Init made one): detaches the current file and destroys it, which
    // waits for its writes, closes and renames it.
    void CloseCurrent();

    std::string loggerName;
    ActorRef fileSystem;
    std::function<boost::filesystem::path(std::uint64_t)> monthDirProvider;
    std::uint64_t rotationTime;
    std::unique_ptr<ActiveLogFile> current;
    TimerDispatcher* dispatcher = nullptr;
    TimerDispatcher::Handle timer = std::numeric_limits<TimerDispatcher::Handle>::max();
    std::unique_ptr<Mutex> mutex;
};
