#include "Common/Log/LogExitFlush.h"

#include "Common/Log/Logger.h"

#include <Poco/AsyncChannel.h>
#include <Poco/Logger.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct ExitFlush
{
    std::mutex mutex;
    std::condition_variable closed;
    bool started = false;
    bool done = false;
};

ExitFlush& GetExitFlush()
{
    // Never destroyed: the closing thread may still run while the process ends.
    static auto* const flush = new ExitFlush;
    return *flush;
}

} // namespace

bool FlushLogForExit(std::chrono::milliseconds limit)
{
    // Built first if it does not exist yet, so that the root's channel is the log's queue.
    GetDefaultLogger();
    Poco::AutoPtr<Poco::AsyncChannel> queue =
        Poco::Logger::root().getChannel().cast<Poco::AsyncChannel>();
    if (queue.isNull())
    {
        return true;
    }
    ExitFlush& flush = GetExitFlush();
    std::unique_lock lock(flush.mutex);
    if (!flush.started)
    {
        // Holds its own reference to the channel, so a replaced root channel stays alive.
        std::thread([queue, &flush]() mutable {
            try
            {
                // Waits until the queue is empty before it joins the queue's thread.
                queue->close();
            }
            catch (...)
            {
                // Counts as closed: nothing more can be written.
            }
            std::lock_guard done(flush.mutex);
            flush.done = true;
            flush.closed.notify_all();
        }).detach();
        flush.started = true;
    }
    return flush.closed.wait_for(lock, limit, [&flush] { return flush.done; });
}
