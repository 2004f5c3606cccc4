#include "Audit/Stores/File/Helpers/Log/LogFileRotator.h"

#include "Audit/Utils/AuditTimeUtils.h"

#include <chrono>

namespace {
bool SameFile(const FileContext& a, const FileContext& b)
{
    return a.fileId == b.fileId && a.linkId == b.linkId;
}

// Holds the actor-level mutex for a scope; holds nothing when there is none.
class MutexHold
{
public:
    explicit MutexHold(Mutex* mutex)
        : mutex(mutex)
    {
        if (mutex != nullptr)
        {
            mutex->Lock();
        }
    }
    ~MutexHold()
    {
        if (mutex != nullptr)
        {
            mutex->Unlock();
        }
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    Mutex* mutex;
};
} // namespace

LogFileRotator::LogFileRotator(Params params)
    : Logger(params.loggerName)
    , loggerName(std::move(params.loggerName))
    , fileSystem(std::move(params.fileSystem))
    , monthDirProvider(std::move(params.monthDirProvider))
    , rotationTime(params.rotationTime)
{
    if (rotationTime < MinRotationTime)
    {
        Log(LogLevel::Warning, "Audit log rotation time of ", rotationTime,
            " us is below one second; rotating every ", MinRotationTime, " us");
        rotationTime = MinRotationTime;
    }
}

LogFileRotator::~LogFileRotator()
{
    if (dispatcher != nullptr)
    {
        dispatcher->RemoveTimer(timer);
    }
    try
    {
        CloseCurrent();
    }
    catch (const std::exception& error)
    {
        // Only the wait for the mutex can fail here (the actor stopped); the file's own close
        // reports its failures itself.
        Log(LogLevel::Error, "Failed to close the active audit log file: ", error.what());
    }
}

void LogFileRotator::Init(TimerDispatcher* timerDispatcher)
{
    mutex = std::make_unique<Mutex>();
    dispatcher = timerDispatcher;
    timer = dispatcher->RegisterTimer([this] { CloseCurrent(); },
                                      std::chrono::milliseconds(rotationTime / 1000));
}

LogFileRotator::FileRef LogFileRotator::GetLogFile(std::uint64_t t)
{
    std::unique_ptr<ActiveLogFile> previous;
    FileRef ref;
    {
        const MutexHold hold(mutex.get());
        if (!current || !current->Exists() || IsDifferentMonth(current->GetFirstTimestamp(), t))
        {
            previous = StartNewFile(t);
            ref.reused = false;
        }
        else
        {
            ref.reused = true;
        }
        ref.context = current->GetContext();
        ref.lease = current->AcquireWrite();
    }
    // Closed only now that the new file exists and this write holds it.
    previous.reset();
    return ref;
}

void LogFileRotator::CloseFile(const FileContext& context)
{
    std::unique_ptr<ActiveLogFile> closing;
    {
        const MutexHold hold(mutex.get());
        if (current && SameFile(current->GetContext(), context))
        {
            closing = std::move(current);
        }
    }
    closing.reset();
}

std::unique_ptr<ActiveLogFile> LogFileRotator::StartNewFile(std::uint64_t t)
{
    const boost::filesystem::path dir = monthDirProvider(t);
    auto file = std::make_unique<ActiveLogFile>(loggerName, fileSystem, dir, t);
    std::swap(current, file);
    if (dispatcher != nullptr)
    {
        dispatcher->ResetTimer(timer);
    }
    return file;
}

void LogFileRotator::CloseCurrent()
{
    std::unique_ptr<ActiveLogFile> closing;
    {
        const MutexHold hold(mutex.get());
        closing = std::move(current);
    }
    // Outside the mutex: while its close waits for writes, the next record starts a new file.
    closing.reset();
}
