#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/ActorHost.h"
#include "Actors/PromiseMessage.h"
#include "Actors/ResumableActorHostBase.h"
#include "Actors/SuspendedCall.h"
#include "Common/Thread/SanitizerFiberSwitch.h"

#include <boost/context/detail/fcontext.hpp>
#include <boost/intrusive/list.hpp>

#include <atomic>
#include <memory>
#include <vector>

// The host of a resumable actor. Every message, and the actor's start and stop, runs as a task
// on a fiber with a 64 KiB stack from the StackPool. A task that awaits parks together with its
// fiber, the host goes on with its next message on a fresh fiber, and the parked task resumes
// when the promise of its future arrives (possibly on another dispatcher thread). When no stack
// can be mapped for that next message (the process is out of memory mappings), the await throws
// SystemException instead of parking and the host goes on with the stack it has. The host's
// fibers run one at a time on the thread that runs the host, so nothing here locks.
//
// A stop that arrives while the start is parked waits for the start to finish. Once the actor
// is stopped, every parked call resumes at once with ActorStoppedException (a parked sleep or
// wait does not hold the stop up), and an await in a stopped actor throws it without parking;
// the actor reports itself stopped after its last parked call has finished.
class ResumableActorHost : public ActorHost, public ResumableActorHostBase
{
public:
    ResumableActorHost(std::unique_ptr<Actor> actor, Dispatcher* dispatcher, std::string name,
                       ActorRefWeak parent);
    // Returns the current stack to the pool; calls still parked are dropped with their stacks.
    ~ResumableActorHost() override;

    // Runs the message, then delivers every future ResumeAfterTask took meanwhile, in the order
    // taken.
    void Invoke(std::unique_ptr<Message> message) override;

    void StartActor(std::unique_ptr<Message> message) override;
    void StopActor(std::unique_ptr<Message> message) override;
    void OnActorStopped(std::unique_ptr<Message> message) override;
    void ProcessMessage(std::unique_ptr<Message> message) override;
    void NotifyStopped(std::unique_ptr<Message> message) override;

    // Waits, on the calling task, until the start has finished; throws ActorStoppedException
    // unless the actor is then RUNNING.
    void AwaitRunningState() override;

    ResumableActorHostBase* AsResumableHost() override { return this; }

    std::shared_ptr<FutureMessage> AwaitAny(std::unique_ptr<FutureList> futures) override;
    // Takes the host's spare list when it has one.
    std::shared_ptr<FutureMessage> AwaitOne(const std::shared_ptr<FutureMessage>& future) override;
    void AwaitAll(std::unique_ptr<FutureList> futures) override;
    void ResumeOnPromise(std::unique_ptr<Message> promise) override;
    void ResumeAfterTask(std::shared_ptr<FutureMessage> future) override;
    bool HasSuspendedCalls() const override
    {
        return m_suspendedCallCount.load(std::memory_order_acquire) != 0;
    }

    // Parked calls; every 1000th logs a warning.
    std::size_t GetSuspendedCallCount() const { return m_suspendedCalls.size(); }

protected:
    void DoStartActor() override;
    void DoStopActor() override;

    using TaskFunction = void (ResumableActorHost::*)(std::unique_ptr<Message>);

    // Runs the function with the message as a task on the host's entry fiber; returns when the
    // task has finished or parked.
    void Perform(TaskFunction function, std::unique_ptr<Message> message);

private:
    struct FiberTask
    {
        ResumableActorHost* host;
        std::unique_ptr<Message> message;
        TaskFunction function;
    };

    static void FiberEntry(boost::context::detail::transfer_t transfer);
    void RunTask(FiberTask& task);
    void MakeEntryFiber(std::unique_ptr<StackContext> stack);
    // Parks the task that yielded the request; false, leaving it running, when no stack can be
    // had for the host's next task.
    bool SuspendCall(YieldRequest& request, std::int64_t profilingStart, Profiler* profileEntry);
    void CompleteCall(SuspendedCall* call);
    // Keeps the emptied list as the host's spare, or gives it to RecycleFutureList.
    void RecycleFutures(std::unique_ptr<FutureList> futures);
    // Marks the future delivered, runs its continuation and resumes the call waiting for it.
    void Deliver(const std::shared_ptr<FutureMessage>& future);
    // Switches to the parked call with the future that wakes it (null when it is failed); the
    // call either finishes or parks again.
    void Resume(SuspendedCall* call, std::shared_ptr<FutureMessage>* delivered);
    // When the actor is stopped: resumes every parked call (each throws ActorStoppedException),
    // then sends a stop report that waited for them. Runs on the host's thread outside tasks.
    void FailParkedCalls();
    std::shared_ptr<FutureMessage> Park(YieldRequest::Mode mode,
                                        std::unique_ptr<FutureList> futures, const char* function);
    // Switches to the context, which runs on the given stack, and back; for sanitizer builds.
    boost::context::detail::transfer_t JumpTo(boost::context::detail::fcontext_t context,
                                              const StackContext& stack, void* data);
    static void ReleaseStack(std::unique_ptr<StackContext> stack);
    static FiberStackBounds BoundsOf(const StackContext& stack);

    void StartTask(std::unique_ptr<Message> message);
    void StopTask(std::unique_ptr<Message> message);
    void ReceiveTask(std::unique_ptr<Message> message);
    void ThenTask(std::unique_ptr<Message> message);

    // Parked calls in the order they parked, owned by the list (a completed call is deleted as
    // it leaves it); one leaves from anywhere at once: a proxy with thousands of calls in flight
    // completes one per answer.
    boost::intrusive::list<SuspendedCall> m_suspendedCalls;
    // Records of calls that completed, kept for the next parks (at most MaxSpares): a task that
    // awaits again and again parks without allocating its record each time, and so does a host
    // whose messages park in runs, as a proxy's calls do while their answers are out; a single
    // spare covered only one park between two completions.
    std::vector<std::unique_ptr<SuspendedCall>> m_spareCalls;
    // Likewise the lists of futures parked calls gave back, empty: the thread's spare of
    // SpareFutureList is often on another thread by then, as the host's turns move between the
    // pool's threads.
    std::vector<std::unique_ptr<FutureList>> m_spareFutures;
    std::atomic<std::size_t> m_suspendedCallCount{0}; // the list's size, for other threads
    boost::context::detail::fcontext_t m_returnContext = nullptr;
    FiberStackBounds m_returnStack; // for sanitizer builds: the stack of the return context
    void* m_returnFiber = nullptr;  // for sanitizer builds: the fiber of the return context
    ActorEvent m_runningEvent;      // set when a start has finished, successfully or not
    boost::context::detail::fcontext_t m_entryContext = nullptr;
    std::unique_ptr<StackContext> m_currentStack;
    bool m_stopReportPending = false; // NotifyStopped came while calls were parked
    // Futures that ResumeAfterTask took during the current Invoke, oldest first.
    std::vector<std::shared_ptr<FutureMessage>> m_resumeAfterTask;
    bool m_invoking = false;    // inside Invoke: ResumeAfterTask's futures are run before it ends
    bool m_parkRefused = false; // the yielding task is resumed unparked: its await throws
};
