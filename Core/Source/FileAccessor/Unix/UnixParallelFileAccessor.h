#pragma once

#include "FileAccessor/AsyncFileAccessor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RequestWorkers;
class UnixFileAccessor;
class UnixFileDescriptor;

// The asynchronous file accessor: each request runs the synchronous accessor's Read or Write on
// a private pool of 8 threads, so that several requests use the disk at once, and completes the
// requesting actor's future. A read whose bytes the system's cache holds whole, and a write of at
// most 64 KiB, are done at once on the requesting thread instead, their futures completed the
// same way (a failure too). Requests in flight are not ordered among themselves. FlushAsync always
// runs on the pool: a flush waits for the device, which would hold the requesting thread.
//
// Open, Close and the other control operations are called by one owner and run on its thread;
// ReadAsync and WriteAsync may be called from any resumable actor while the accessor is open.
class UnixParallelFileAccessor : public AsyncFileAccessor
{
public:
    UnixParallelFileAccessor();
    // Over the given descriptor instead of the system's own; tests use it to watch its calls.
    explicit UnixParallelFileAccessor(std::unique_ptr<UnixFileDescriptor> descriptor);
    // Closes the accessor (waiting for requests in flight) when its owner has not; a failure is
    // logged, never thrown.
    ~UnixParallelFileAccessor() override;

    UnixParallelFileAccessor(const UnixParallelFileAccessor&) = delete;
    UnixParallelFileAccessor& operator=(const UnixParallelFileAccessor&) = delete;

    void Create(const std::string& path) override;
    // Opens the file, then starts the pool. REQUIRES: not open. A failure leaves the accessor
    // closed.
    void Open(const std::string& path, FileAccessMode mode, bool bufferedWrites,
              bool systemCache) override;
    // Nothing when not open. Otherwise refuses new requests, waits until every request in flight
    // has completed its future, stops and joins the pool, then closes the file.
    void Close() override;
    void Flush() override;
    std::uint64_t GetSize() override;
    void SetSize(std::uint64_t size) override;

    FutureRef<std::uint64_t> ReadAsync(std::uint64_t offset, MutableBufferBase* buffer) override;
    FutureRef<std::uint64_t> ReadAsyncBeside(std::uint64_t offset,
                                             MutableBufferBase* buffer) override;
    // The reads run one after the other on one pool thread, each completing its own future as
    // it ends.
    std::vector<FutureRef<std::uint64_t>> ReadManyAsyncBeside(
        const std::vector<BesideRead>& reads) override;
    FutureRef<std::uint64_t> WriteAsync(std::uint64_t offset, const MemRange& range) override;
    FutureRef<std::uint64_t> WriteVectorAsync(std::uint64_t offset,
                                              std::vector<MemRange> ranges) override;
    FutureRef<std::uint64_t> FlushAsync() override;

private:
    // Counts the request in, tries `attempt` (a call on the inner accessor that may finish the
    // request here, or give nothing), else posts `operation` (a call on the inner accessor) to
    // the pool; returns the future that the outcome completes.
    template <typename Attempt, typename Operation>
    FutureRef<std::uint64_t> Post(Attempt attempt, Operation operation);
    // Counts a request in; throws IoException "Cannot accept more IOs", counting nothing, when
    // the accessor is closed or closing.
    void Admit();
    // Runs `work` on a pool thread for a request Admit counted in, and counts the request out
    // after it; when the hand-off fails, counts it out at once and throws.
    void Hand(std::function<void()> work);
    // Runs `operation` and completes `task` with its count or its failure; a failure to complete
    // the task is logged.
    template <typename Operation>
    static void Complete(AsyncTask<std::uint64_t>& task, Operation operation);
    // Counts a request out; the last one out of a closing accessor wakes Close.
    void Finish();

    std::shared_ptr<UnixFileAccessor> m_inner;
    std::unique_ptr<RequestWorkers> m_pool;
    std::atomic<bool> m_open{false};
    std::mutex m_mutex;
    std::condition_variable m_drained;
    std::atomic<std::int32_t> m_pending{0};
};
