#pragma once

// Calls of the file system that a caller outside the actor system sends without waiting for
// their answer, so that it can wait in slices and do other work between them (a Python caller
// runs its signal handlers there, so that Ctrl-C ends the wait). The call's bookkeeping (counted
// in flight, timed, traced) lasts until its answer is taken, so a caller that stops waiting
// hands the started call on to whoever waits for the rest, or destroys it, which waits.

#include "Actors/ExternalQuery.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

class StartedFileSystemCall
{
public:
    // What the sender of the call does once its answer is taken, on the thread that takes it.
    class Ending
    {
    public:
        virtual ~Ending() = default;
        // `error` is empty for a call that succeeded.
        virtual void OnEnd(const std::exception_ptr& error) noexcept = 0;
    };

    explicit StartedFileSystemCall(std::future<void> answer,
                                   std::unique_ptr<Ending> ending = nullptr)
        : answer(std::move(answer))
        , ending(std::move(ending))
    {}

    StartedFileSystemCall(StartedFileSystemCall&& other) noexcept
        : answer(std::move(other.answer))
        , ending(std::move(other.ending))
        , spun(other.spun)
    {}

    StartedFileSystemCall& operator=(StartedFileSystemCall&&) = delete;
    StartedFileSystemCall(const StartedFileSystemCall&) = delete;
    StartedFileSystemCall& operator=(const StartedFileSystemCall&) = delete;

    // A call whose answer nobody took is waited for here and ended: its bookkeeping never
    // outlives the object, and never ends before the file system has answered.
    ~StartedFileSystemCall()
    {
        if (answer.valid())
        {
            try
            {
                Get();
            }
            catch (...)
            {
                // Nobody asked for the outcome; the ending has logged it.
            }
        }
    }

    // Waits at most `limit` for the answer; true once it has come. The first wait spins a moment
    // as a blocking call does, since most answers come within it. REQUIRES: not yet taken.
    bool WaitFor(std::chrono::nanoseconds limit)
    {
        if (!spun)
        {
            spun = true;
            SpinForAnswer(answer);
        }
        return answer.wait_for(limit) == std::future_status::ready;
    }

    // Waits for the answer, ends the call's bookkeeping, then returns or rethrows the call's
    // error. REQUIRES: called once.
    void Get()
    {
        std::exception_ptr error;
        try
        {
            answer.get();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        if (ending)
        {
            ending->OnEnd(error);
            ending.reset();
        }
        if (error)
        {
            std::rethrow_exception(error);
        }
    }

private:
    std::future<void> answer;
    std::unique_ptr<Ending> ending;
    bool spun = false;
};

// The started forms of the file system's Flush, Close and SyncAll: each is sent as the blocking
// call would be and refused as it would be (thrown here, and nothing is sent).
class FileSystemCallStarts
{
public:
    virtual ~FileSystemCallStarts() = default;

    virtual StartedFileSystemCall StartFlush(const FileHandle& handle) = 0;
    virtual StartedFileSystemCall StartClose(const FileHandle& handle) = 0;
    virtual StartedFileSystemCall StartSyncAll() = 0;

    // Where the started Close of StartFlushThenClose goes.
    using FollowingClose = std::optional<StartedFileSystemCall>;

    // StartFlush, and once the flush is answered, failed or not, StartClose of the same handle
    // from the thread that answers it, into `close`, before the flush's answer is ready: the
    // close still leaves after its flush has ended, without waiting for the caller's thread to
    // wake for the flush's answer first. `close` stays empty when the close could not start
    // there (and the caller starts it itself, which tells why), and by default, where the close
    // has no quicker way. The caller keeps `close` until it has taken the flush's answer, and
    // takes the close from it then; a close whose holder is gone is not started.
    virtual StartedFileSystemCall StartFlushThenClose(const FileHandle& handle,
                                                      const std::weak_ptr<FollowingClose>& close)
    {
        (void)close;
        return StartFlush(handle);
    }
};
