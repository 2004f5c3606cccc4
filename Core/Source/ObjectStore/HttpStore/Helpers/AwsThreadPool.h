#pragma once

// Runs blocking work (one HTTP exchange each) on threads of its own, off the actors' dispatcher
// threads: an actor submits a function with CreateTask, awaits it with AwaitTask (its fiber is
// suspended, the actor serves other messages meanwhile) and gets the function's result or its
// exception as a message. Every task created and not yet awaited to the end is registered, so
// that all of them can be failed at once when the pool is resized or destroyed.
//
// Guarantees:
//   - every task gets exactly one outcome (its result, its exception, or the drop's failure),
//     even when a drop races the function's end;
//   - a dropped task whose function is already running is answered only once that function has
//     returned, so the caller never gets its answer while the function still writes into the
//     caller's memory (a retry of the caller then never shares a buffer with it); a dropped task
//     whose function has not started is answered at once, and its function never runs.
//
// Thread use: every member function is called on the owning actor's fiber; pool threads touch
// only a task's outcome state.

#include "Actors/Actor.h"
#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/RequestDroppedException.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

template <typename TaskResult>
class AwsThreadPool
{
public:
    class Task
    {
    public:
        Task(std::shared_ptr<Query<TaskResult>> query, FutureRef<TaskResult> future)
            : query(std::move(query))
            , future(std::move(future))
        {}

        std::shared_ptr<Query<TaskResult>> query;
        FutureRef<TaskResult> future;
        std::function<void()> run;
        // Set by whoever hands the query its one outcome.
        std::atomic<bool> completed{false};

    private:
        friend class AwsThreadPool;

        enum Phase : int
        {
            Queued,
            Running,
            // Running when a drop came: the function's end answers with `dropError`.
            RunningDropped,
            Ended,
        };

        void Answer(std::exception_ptr error)
        {
            if (!completed.exchange(true))
            {
                query->SetException(std::move(error));
            }
        }

        std::atomic<int> phase{Queued};
        // Written before `phase` becomes RunningDropped, read only after that was seen.
        std::exception_ptr dropError;
    };

    // Starts `threadCount` threads (at least one).
    explicit AwsThreadPool(std::uint32_t threadCount)
        : executor(MakeExecutor(threadCount))
    {
        tasks.max_load_factor(1.0f);
    }

    // Shutdown.
    ~AwsThreadPool() { Shutdown(); }

    // Waits for the functions that are running, discards the queued ones, then fails every task
    // still registered with RequestDroppedException "Dropped.". The pool runs nothing afterwards:
    // a task created later fails at once the same way. The object stays usable for fibers that
    // still await its tasks (an actor's parked calls outlive its stop step).
    void Shutdown()
    {
        executor.reset();
        DropUnfinishedRequests();
    }

    AwsThreadPool(const AwsThreadPool&) = delete;
    AwsThreadPool& operator=(const AwsThreadPool&) = delete;

    // Registers a task answering `caller` with the outcome of `function` and queues the function.
    std::shared_ptr<Task> CreateTask(const std::weak_ptr<ActorRefBase>& caller,
                                     std::function<TaskResult()>&& function)
    {
        auto query = std::make_shared<Query<TaskResult>>(caller, nullptr,
                                                         std::make_unique<Promise<TaskResult>>());
        auto task = std::make_shared<Task>(query, query->GetTypedFuture());
        task->run = [function = std::move(function), weakTask = std::weak_ptr<Task>(task)]() {
            Run(function, weakTask);
        };
        if (!executor)
        {
            task->phase.store(Task::Ended);
            task->Answer(std::make_exception_ptr(ExceptionWrapper<RequestDroppedException>(
                RequestDroppedException(), __PRETTY_FUNCTION__, __FILE__, __LINE__)));
            return task;
        }
        tasks.insert(task);
        boost::asio::post(executor->GetIoContext(), task->run);
        return task;
    }

    // Suspends the calling fiber until the task is answered; returns its result or rethrows its
    // failure. The task is no longer registered afterwards, whatever the outcome.
    // REQUIRES: called on a task of the owning actor.
    TaskResult AwaitTask(const std::shared_ptr<Task>& task)
    {
        ScopedAction forget([this, task] { tasks.erase(task); });
        return static_cast<Actor&>(*CurrentActor()).Await(task->future);
    }

    // Fails every registered task that has no outcome yet with RequestDroppedException
    // "Dropped." and forgets them all. Does nothing on an empty pool.
    void DropUnfinishedRequests()
    {
        DropUnfinishedRequests(std::make_exception_ptr(ExceptionWrapper<RequestDroppedException>(
            RequestDroppedException(), "void AwsThreadPool::DropUnfinishedRequests()", __FILE__,
            __LINE__)));
    }

    // Runs the pool on `threadCount` threads from now on. The registered tasks fail with
    // ObjectStoreConnectionResetException, which callers repeat at once on the new threads;
    // returns once the functions that were running have returned (queued ones never run).
    // Does nothing after Shutdown.
    void ChangeThreadCount(std::uint32_t threadCount)
    {
        if (!executor)
        {
            return;
        }
        DropUnfinishedRequests(
            std::make_exception_ptr(ExceptionWrapper<ObjectStoreConnectionResetException>(
                ObjectStoreConnectionResetException(),
                "void AwsThreadPool::ChangeThreadCount(std::uint32_t)", __FILE__, __LINE__)));
        std::unique_ptr<ThreadPool> previous = std::exchange(executor, MakeExecutor(threadCount));
        previous.reset();
    }

    // 0 after Shutdown.
    std::size_t GetThreadCount() const { return executor ? executor->GetThreadCount() : 0; }
    std::size_t GetRegisteredTaskCount() const { return tasks.size(); }

private:
    static std::unique_ptr<ThreadPool> MakeExecutor(std::uint32_t threadCount)
    {
        return std::make_unique<ThreadPool>(std::max<std::uint32_t>(threadCount, 1));
    }

    void DropUnfinishedRequests(const std::exception_ptr& error)
    {
        for (const auto& task : tasks)
        {
            int phase = Task::Queued;
            if (task->phase.compare_exchange_strong(phase, Task::Ended))
            {
                task->Answer(error);
                continue;
            }
            if (phase == Task::Running)
            {
                task->dropError = error;
                // Fails only when the function has just ended: it has answered with its outcome.
                task->phase.compare_exchange_strong(phase, Task::RunningDropped);
            }
        }
        tasks.clear();
    }

    static void Run(const std::function<TaskResult()>& function,
                    const std::weak_ptr<Task>& weakTask)
    {
        {
            auto task = weakTask.lock();
            int phase = Task::Queued;
            if (!task || !task->phase.compare_exchange_strong(phase, Task::Running))
            {
                return;
            }
        }
        std::unique_ptr<ResultMessage<TaskResult>> result;
        std::exception_ptr error;
        try
        {
            result = std::make_unique<ResultMessage<TaskResult>>(function());
        }
        catch (...)
        {
            error = std::current_exception();
        }
        auto task = weakTask.lock();
        if (!task)
        {
            return;
        }
        int phase = Task::Running;
        if (!task->phase.compare_exchange_strong(phase, Task::Ended))
        {
            task->phase.store(Task::Ended);
            task->Answer(task->dropError);
            return;
        }
        if (task->completed.exchange(true))
        {
            return;
        }
        if (result)
        {
            task->query->SetResult(std::move(result));
        }
        else
        {
            task->query->SetException(std::move(error));
        }
    }

    std::unique_ptr<ThreadPool> executor;
    std::unordered_set<std::shared_ptr<Task>> tasks;
};
