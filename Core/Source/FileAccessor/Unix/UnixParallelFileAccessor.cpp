#include "FileAccessor/Unix/UnixParallelFileAccessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "FileAccessor/AsyncTask.h"
#include "FileAccessor/Unix/LinuxFileDescriptor.h"
#include "FileAccessor/Unix/RequestWorkers.h"
#include "FileAccessor/Unix/UnixFileAccessor.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {
constexpr std::uint32_t PoolThreadCount = 8;
// A write up to this size runs on the requesting thread: into the system's cache it takes a few
// microseconds, where handing it to a pool thread and the outcome back costs two thread wake-ups,
// which took longer than the write itself. Such a write may wait for write-back or the journal
// (Linux offers no buffered write that refuses to wait on most file systems), as the bookkeeping
// commits that the cache makes on the same thread already do. Larger writes go to the pool,
// where several use the disk at once while the requesting actor serves others.
constexpr std::size_t InlineWriteBytes = 64 * 1024;

const Logger& GetParallelLogger()
{
    static const Logger logger("FileAccessor");
    return logger;
}

void LogWarning(const std::string& prefix)
{
    const Logger& logger = GetParallelLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, CurrentExceptionToString(prefix));
    }
}
} // namespace

std::unique_ptr<AsyncFileAccessor> CreateAsyncFileAccessor()
{
    return std::make_unique<UnixParallelFileAccessor>();
}

UnixParallelFileAccessor::UnixParallelFileAccessor()
    : UnixParallelFileAccessor(std::make_unique<LinuxFileDescriptor>())
{}

UnixParallelFileAccessor::UnixParallelFileAccessor(std::unique_ptr<UnixFileDescriptor> descriptor)
    : m_inner(std::make_shared<UnixFileAccessor>(std::move(descriptor)))
{}

UnixParallelFileAccessor::~UnixParallelFileAccessor()
{
    // Pool threads still running requests would touch this object after it is gone.
    try
    {
        Close();
    }
    catch (...)
    {
        LogWarning("Closing a parallel file accessor failed: ");
    }
}

void UnixParallelFileAccessor::Create(const std::string& path)
{
    m_inner->Create(path);
}

void UnixParallelFileAccessor::Open(const std::string& path, FileAccessMode mode,
                                    bool bufferedWrites, bool systemCache)
{
    m_inner->Open(path, mode, bufferedWrites, systemCache);
    try
    {
        m_pool = std::make_unique<RequestWorkers>(PoolThreadCount);
    }
    catch (...)
    {
        // Close would not reach a file whose accessor never opened.
        try
        {
            m_inner->Close();
        }
        catch (...)
        {
            LogWarning("Closing a file after a failed start failed: ");
        }
        throw;
    }
    m_open = true;
}

void UnixParallelFileAccessor::Close()
{
    if (!m_open.exchange(false))
    {
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_pending.load() == 0; });
    }
    m_pool->Stop();
    m_pool.reset();
    m_inner->Close();
}

void UnixParallelFileAccessor::Flush()
{
    m_inner->Flush();
}

std::uint64_t UnixParallelFileAccessor::GetSize()
{
    return m_inner->GetSize();
}

void UnixParallelFileAccessor::SetSize(std::uint64_t size)
{
    m_inner->SetSize(size);
}

FutureRef<std::uint64_t> UnixParallelFileAccessor::ReadAsync(std::uint64_t offset,
                                                             MutableBufferBase* buffer)
{
    // A read from the cache is a copy of a few microseconds; handing it to a pool thread and the
    // outcome back costs two thread wake-ups, which took longer than the copy itself.
    return Post(
        [offset, buffer](UnixFileAccessor& inner) {
            return buffer != nullptr ? inner.ReadIfCached(offset, *buffer) : std::nullopt;
        },
        [offset, buffer](FileAccessor& inner) { return inner.Read(offset, buffer); });
}

FutureRef<std::uint64_t> UnixParallelFileAccessor::ReadAsyncBeside(std::uint64_t offset,
                                                                   MutableBufferBase* buffer)
{
    return Post([](UnixFileAccessor&) -> std::optional<std::uint64_t> { return std::nullopt; },
                [offset, buffer](FileAccessor& inner) { return inner.Read(offset, buffer); });
}

std::vector<FutureRef<std::uint64_t>> UnixParallelFileAccessor::ReadManyAsyncBeside(
    const std::vector<BesideRead>& reads)
{
    if (reads.empty())
    {
        return {};
    }
    struct Part
    {
        BesideRead read;
        std::shared_ptr<AsyncTask<std::uint64_t>> task;
    };
    auto parts = std::make_shared<std::vector<Part>>();
    parts->reserve(reads.size());
    std::vector<FutureRef<std::uint64_t>> futures;
    futures.reserve(reads.size());
    for (const BesideRead& read : reads)
    {
        parts->push_back(Part{read, std::make_shared<AsyncTask<std::uint64_t>>()});
        futures.push_back(parts->back().task->GetFuture());
    }
    // One request for the run: Close waits for its last read.
    Admit();
    Hand([inner = m_inner, parts] {
        for (Part& part : *parts)
        {
            Complete(*part.task, [&] { return inner->Read(part.read.offset, part.read.buffer); });
        }
    });
    return futures;
}

FutureRef<std::uint64_t> UnixParallelFileAccessor::WriteAsync(std::uint64_t offset,
                                                              const MemRange& range)
{
    const bool small = range.GetSize() <= InlineWriteBytes;
    return Post(
        [offset, range, small](UnixFileAccessor& inner) -> std::optional<std::uint64_t> {
            return small ? std::optional(inner.Write(offset, range)) : std::nullopt;
        },
        [offset, range](FileAccessor& inner) { return inner.Write(offset, range); });
}

FutureRef<std::uint64_t> UnixParallelFileAccessor::WriteVectorAsync(std::uint64_t offset,
                                                                    std::vector<MemRange> ranges)
{
    std::size_t total = 0;
    for (const MemRange& range : ranges)
    {
        total += range.GetSize();
    }
    const bool small = total <= InlineWriteBytes;
    // Shared by the two ways of doing the request. One hand-off to the pool and one completion
    // for all the ranges, where a write each would wake a pool thread and the awaiting fiber once
    // per range.
    const auto shared = std::make_shared<const std::vector<MemRange>>(std::move(ranges));
    return Post(
        [offset, shared, small](UnixFileAccessor& inner) -> std::optional<std::uint64_t> {
            return small ? std::optional(inner.WriteVector(offset, *shared)) : std::nullopt;
        },
        [offset, shared](UnixFileAccessor& inner) { return inner.WriteVector(offset, *shared); });
}

FutureRef<std::uint64_t> UnixParallelFileAccessor::FlushAsync()
{
    return Post([](UnixFileAccessor&) -> std::optional<std::uint64_t> { return std::nullopt; },
                [](FileAccessor& inner) -> std::uint64_t {
                    inner.Flush();
                    return 0;
                });
}

template <typename Attempt, typename Operation>
FutureRef<std::uint64_t> UnixParallelFileAccessor::Post(Attempt attempt, Operation operation)
{
    auto task = std::make_shared<AsyncTask<std::uint64_t>>();
    Admit();
    std::optional<std::uint64_t> count;
    try
    {
        count = attempt(*m_inner);
    }
    catch (...)
    {
        // Done here, yet failed: the failure reaches the caller through the future, as from the
        // pool.
        const ScopedAction finish([this] { Finish(); });
        task->SetException(std::current_exception());
        return task->GetFuture();
    }
    if (count)
    {
        const ScopedAction finish([this] { Finish(); });
        task->SetResult(*count);
        return task->GetFuture();
    }
    Hand([inner = m_inner, task, operation] { Complete(*task, [&] { return operation(*inner); }); });
    return task->GetFuture();
}

void UnixParallelFileAccessor::Admit()
{
    if (!m_open)
    {
        THROW_EXCEPTION(IoException("Cannot accept more IOs"));
    }
    // Counted in before the open flag is read again: a Close running on another thread either
    // sees this request and waits for it, or has cleared the flag, which refuses it here.
    ++m_pending;
    if (!m_open)
    {
        Finish();
        THROW_EXCEPTION(IoException("Cannot accept more IOs"));
    }
}

void UnixParallelFileAccessor::Hand(std::function<void()> work)
{
    try
    {
        m_pool->Post([this, work = std::move(work)] {
            work();
            Finish();
        });
    }
    catch (...)
    {
        // Never handed on: counted out here, or Close would wait for it for good.
        Finish();
        throw;
    }
}

template <typename Operation>
void UnixParallelFileAccessor::Complete(AsyncTask<std::uint64_t>& task, Operation operation)
{
    std::exception_ptr error;
    std::uint64_t count = 0;
    try
    {
        count = operation();
    }
    catch (...)
    {
        error = std::current_exception();
    }
    try
    {
        if (error)
        {
            task.SetException(error);
        }
        else
        {
            task.SetResult(count);
        }
    }
    catch (...)
    {
        LogWarning("Completing a file request failed: ");
    }
}

void UnixParallelFileAccessor::Finish()
{
    if (--m_pending == 0 && !m_open)
    {
        std::lock_guard lock(m_mutex);
        m_drained.notify_all();
    }
}
