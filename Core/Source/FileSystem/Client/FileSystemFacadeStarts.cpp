// The facade's calls that are sent without waiting for their answer: Flush, Close and SyncAll,
// for a caller that waits in slices, and a Flush whose Close follows it from the answering thread.

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

// What the operation's opening and Execute do around a blocking call, spread over the call's
// start and the taking of its answer, in the same order: counted in flight first, then watched
// for its time-out, then counted in the statistics; at its end the statistics close first, then
// the watch, then the in-flight count, and the trace's exit event comes last, since it does not
// touch the facade.
class FileSystemAspects::StartedCallEnding : public StartedFileSystemCall::Ending
{
public:
    // Throws as EnterCall.
    StartedCallEnding(FileSystemAspects& facade, std::uint32_t code, ScopedAction traceExit)
        : traceExit(std::move(traceExit))
        , scope(facade.EnterCall())
        , facade(facade)
        , code(code)
        , context(facade.timeoutManager->StartOperation(
              [&facade, code](std::uint64_t opId, std::int64_t elapsedMs, const char* checkPoint) {
                  facade.OnOperationTimeout(code, opId, elapsedMs, checkPoint);
              }))
    {
        facade.statistics.Begin(code);
        start = std::chrono::steady_clock::now();
    }

    void OnEnd(const std::exception_ptr& error) noexcept override
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        facade.statistics.End(
            code, static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)),
            error != nullptr);
        if (error)
        {
            // Logged as Execute logs a failure of the blocking form; the caller takes the error.
            try
            {
                ExecuteGuardedAndRethrow([&] { std::rethrow_exception(error); }, false);
            }
            catch (...)
            {}
        }
    }

private:
    ScopedAction traceExit;
    CallScope scope;
    FileSystemAspects& facade;
    const std::uint32_t code;
    std::shared_ptr<OpTimeoutManager::OpContext> context;
    std::chrono::steady_clock::time_point start;
};

template <typename Send>
StartedFileSystemCall FileSystemAspects::StartCall(const FacadeOpRow& row, ScopedAction traceExit,
                                                   const Send& send)
{
    auto ending = std::make_unique<StartedCallEnding>(*this, static_cast<std::uint32_t>(*row.code),
                                                      std::move(traceExit));
    std::future<void> answer;
    try
    {
        answer = send();
    }
    catch (...)
    {
        ending->OnEnd(std::current_exception());
        throw;
    }
    return StartedFileSystemCall(std::move(answer), std::move(ending));
}

StartedFileSystemCall FileSystemAspects::StartFlush(const FileHandle& handle)
{
    PROFILE_FUNCTION();
    // Traced under the blocking operation's own names: a started call is that operation.
    static const FacadeOpTrace::Names ztTraceNames("FileSystemAspects::Flush");
    return StartCall(
        FacadeOpRowOf(FacadeOp::Flush),
        FacadeOpTrace::IsTracing(tracer)
            ? FacadeOpTrace::Enter(tracer, ztTraceNames, FacadeOpTrace::ToTraced(handle))
            : ScopedAction(),
        [&] { return ExternalQuery<>::SendCall(0, fileSystem, &FileSystem::Flush, handle); });
}

StartedFileSystemCall FileSystemAspects::StartClose(const FileHandle& handle)
{
    PROFILE_FUNCTION();
    // Traced under the blocking operation's own names: a started call is that operation.
    static const FacadeOpTrace::Names ztTraceNames("FileSystemAspects::Close");
    return StartCall(
        FacadeOpRowOf(FacadeOp::Close),
        FacadeOpTrace::IsTracing(tracer)
            ? FacadeOpTrace::Enter(tracer, ztTraceNames, FacadeOpTrace::ToTraced(handle))
            : ScopedAction(),
        [&] { return ExternalQuery<>::SendCall(0, fileSystem, &FileSystem::Close, handle); });
}

StartedFileSystemCall
FileSystemAspects::StartFlushThenClose(const FileHandle& handle,
                                       const std::weak_ptr<FollowingClose>& close)
{
    PROFILE_FUNCTION();
    static const FacadeOpTrace::Names ztTraceNames("FileSystemAspects::Flush");
    // Runs inside the actor's answer to the flush, before the caller can see it: the flush is
    // still counted in flight then, so this facade is still here.
    auto startClose = [this, handle, close]() {
        const std::shared_ptr<FollowingClose> holder = close.lock();
        if (!holder)
        {
            return;
        }
        try
        {
            holder->emplace(StartClose(handle));
        }
        catch (...)
        {
            // Refused as the caller's own start will be refused: it starts the close and says why.
        }
    };
    return StartCall(
        FacadeOpRowOf(FacadeOp::Flush),
        FacadeOpTrace::IsTracing(tracer)
            ? FacadeOpTrace::Enter(tracer, ztTraceNames, FacadeOpTrace::ToTraced(handle))
            : ScopedAction(),
        [&] {
            return ExternalQueryFollowedBy::SendCall(0, fileSystem, std::move(startClose),
                                                     &FileSystem::Flush, handle);
        });
}

StartedFileSystemCall FileSystemAspects::StartSyncAll()
{
    PROFILE_FUNCTION();
    // Traced under the blocking operation's own names: a started call is that operation.
    static const FacadeOpTrace::Names ztTraceNames("FileSystemAspects::SyncAll");
    return StartCall(
        FacadeOpRowOf(FacadeOp::SyncAll), FacadeOpTrace::Enter(tracer, ztTraceNames),
        [&] { return ExternalQuery<>::SendCall(0, fileSystem, &FileSystem::SyncAll); });
}
