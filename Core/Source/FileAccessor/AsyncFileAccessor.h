#pragma once

// The asynchronous road to local files: reads and writes run on a private pool of threads and
// complete futures that the calling actor awaits. The control operations are those of
// FileControlAccessor and run on the caller's thread.

#include "Actors/PromiseMessage.h"
#include "FileAccessor/AsyncTask.h"
#include "FileAccessor/FileAccessor.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

class AsyncFileDataAccessor
{
public:
    virtual ~AsyncFileDataAccessor() = default;

    // Starts reading the buffer's GetSize bytes at `offset` and returns the future of the byte
    // count, with the outcomes of FileDataAccessor::Read. The buffer must stay alive and
    // untouched until the future completes: the bytes land in it directly.
    // REQUIRES: called on a task of a resumable actor, which receives the completion on its own
    // host. Throws IoException "Cannot accept more IOs" when the accessor is not open, and
    // InternalErrorException outside a resumable actor.
    virtual FutureRef<std::uint64_t> ReadAsync(std::uint64_t offset, MutableBufferBase* buffer) = 0;

    // ReadAsync whose bytes are never read on the calling thread, also when the system's cache
    // holds them: for a caller that starts several reads and has other work meanwhile, where
    // copying each at once would keep its actor from the rest. The default is ReadAsync.
    virtual FutureRef<std::uint64_t> ReadAsyncBeside(std::uint64_t offset,
                                                     MutableBufferBase* buffer)
    {
        return ReadAsync(offset, buffer);
    }

    // One read of ReadManyAsyncBeside: GetSize bytes of `buffer` from `offset`.
    struct BesideRead
    {
        std::uint64_t offset = 0;
        MutableBufferBase* buffer = nullptr;
    };

    // ReadAsyncBeside of each read, handed on as one request where the accessor allows, so that
    // reads started together wake one of its threads, not one each. Returns a future for each
    // read, in order, with that read's own outcome: one read failing or ending short does not
    // change another's. Throws, with nothing started, what ReadAsyncBeside throws when the
    // request cannot start; once one read has started, a read that cannot start fails its own
    // future instead, so that no read in flight is left without one. The default starts the
    // reads one by one.
    virtual std::vector<FutureRef<std::uint64_t>> ReadManyAsyncBeside(
        const std::vector<BesideRead>& reads)
    {
        std::vector<FutureRef<std::uint64_t>> futures;
        futures.reserve(reads.size());
        for (const BesideRead& read : reads)
        {
            try
            {
                futures.push_back(ReadAsyncBeside(read.offset, read.buffer));
            }
            catch (...)
            {
                if (futures.empty())
                {
                    throw;
                }
                auto task = std::make_shared<AsyncTask<std::uint64_t>>();
                task->SetException(std::current_exception());
                futures.push_back(task->GetFuture());
            }
        }
        return futures;
    }

    // Starts writing `range` at `offset`, with the outcomes of FileDataAccessor::Write. The bytes
    // are not copied: they must stay alive and unchanged until the future completes. Same
    // requirements and failures as ReadAsync.
    virtual FutureRef<std::uint64_t> WriteAsync(std::uint64_t offset, const MemRange& range) = 0;

    // Starts writing the ranges one after the other from `offset`, as one request, and returns
    // the future of their total size. On failure, bytes up to the failing one may have been
    // written, none after it. The bytes are not copied, as with WriteAsync; same requirements
    // and failures.
    virtual FutureRef<std::uint64_t> WriteVectorAsync(std::uint64_t offset,
                                                      std::vector<MemRange> ranges) = 0;
};

// Close waits for every request in flight to complete its future, and the accessor may be opened
// again afterwards.
class AsyncFileAccessor : public FileControlAccessor, public AsyncFileDataAccessor
{
public:
    // Flush as a request: pushes to stable storage what was written before the call, never on the
    // calling thread, so that the caller's thread serves others while the device takes the bytes;
    // the future yields 0 or carries Flush's failure. Writes started after the call may or may
    // not be covered. Same requirements and refusals as ReadAsync. The default flushes at once.
    virtual FutureRef<std::uint64_t> FlushAsync()
    {
        auto task = std::make_shared<AsyncTask<std::uint64_t>>();
        try
        {
            Flush();
        }
        catch (...)
        {
            task->SetException(std::current_exception());
            return task->GetFuture();
        }
        task->SetResult(0);
        return task->GetFuture();
    }
};

// A new closed asynchronous accessor for local files of this platform.
std::unique_ptr<AsyncFileAccessor> CreateAsyncFileAccessor();
