#include "Actors/ResumableActorHost.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/AwaitContextCheck.h"
#include "Actors/ResumableActor.h"
#include "Actors/SpareFutureList.h"
#include "Actors/StackPool.h"
#include "Actors/TurnEndingSend.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/Profiler.h"
#include "Common/Profile/ProfilerRegistry.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace ctx = boost::context::detail;

namespace {
constexpr std::size_t SuspendedCallWarningInterval = 1000;
// Spare call records and future lists a host keeps. A host's parked calls rise and fall in waves
// as wide as its calls in flight (a proxy with a thousand out parks them all, then resumes them
// as the answers come), and a spare covers only a park of the same wave; each parked call holds
// a 64 KiB fiber stack that the pool keeps for ever, against which the spares' 100 bytes a call
// do not count.
constexpr std::size_t MaxSpares = 1024;
// A list that held many futures keeps their buffer: not worth keeping for single awaits.
constexpr std::size_t MaxSpareFutureCapacity = 4;

// Keeps `spare` unless MaxSpares are kept. Never throws: it runs where a call completes, and a
// spare only saves an allocation, so one that finds no room is dropped.
template <typename T>
void KeepSpare(std::vector<std::unique_ptr<T>>& spares, std::unique_ptr<T>& spare)
{
    if (spares.size() >= MaxSpares)
    {
        return;
    }
    try
    {
        spares.push_back(std::move(spare));
    }
    catch (const std::bad_alloc&)
    {}
}

std::int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

ResumableActorHost::ResumableActorHost(std::unique_ptr<Actor> actor, Dispatcher* dispatcher,
                                       std::string name, ActorRefWeak parent)
    : ActorHost(std::move(actor), dispatcher, std::move(name), std::move(parent))
    , m_runningEvent(ActorEvent::ForContext(&GetActor(), false))
{
    MakeEntryFiber(StackPool::Instance().Acquire());
}

ResumableActorHost::~ResumableActorHost()
{
    ReleaseStack(std::move(m_currentStack));
    for (SuspendedCall& call : m_suspendedCalls)
    {
        for (const std::shared_ptr<FutureMessage>& future : *call.futures)
        {
            future->SetWaitingCall(nullptr);
        }
        // The parked frames are abandoned: their stack cannot go back to the pool.
        DestroySanitizerFiber(call.stack->sanitizerFiber);
        call.stack->Free();
    }
    m_suspendedCalls.clear_and_dispose(std::default_delete<SuspendedCall>());
}

void ResumableActorHost::ReleaseStack(std::unique_ptr<StackContext> stack)
{
    DestroySanitizerFiber(stack->sanitizerFiber);
    stack->sanitizerFiber = nullptr;
    StackPool::Instance().Release(std::move(stack));
}

void ResumableActorHost::MakeEntryFiber(std::unique_ptr<StackContext> stack)
{
    m_currentStack = std::move(stack);
    m_currentStack->sanitizerFiber = CreateSanitizerFiber();
    m_entryContext = ctx::make_fcontext(m_currentStack->top, m_currentStack->size, &FiberEntry);
}

FiberStackBounds ResumableActorHost::BoundsOf(const StackContext& stack)
{
    return {static_cast<const char*>(stack.top) - stack.size, stack.size};
}

ctx::transfer_t ResumableActorHost::JumpTo(ctx::fcontext_t context, const StackContext& stack,
                                           void* data)
{
    // The task runs actor code: a host left to this thread must not wait for it.
    TurnEndingSend::Settle();
    m_returnFiber = CurrentSanitizerFiber();
    SwitchSanitizerFiber(stack.sanitizerFiber);
    void* fakeStack = StartFiberSwitch(BoundsOf(stack));
    const ctx::transfer_t transfer = ctx::jump_fcontext(context, data);
    FinishFiberSwitch(fakeStack);
    return transfer;
}

void ResumableActorHost::FiberEntry(ctx::transfer_t transfer)
{
    FiberStackBounds cameFrom = FinishFiberSwitch(nullptr);
    for (;;)
    {
        auto* task = static_cast<FiberTask*>(transfer.data);
        ResumableActorHost* host = task->host;
        host->m_returnContext = transfer.fctx;
        host->m_returnStack = cameFrom;
        host->RunTask(*task);
        // The task may have parked and resumed meanwhile: the return context is the latest.
        SwitchSanitizerFiber(host->m_returnFiber);
        void* fakeStack = StartFiberSwitch(host->m_returnStack);
        transfer = ctx::jump_fcontext(host->m_returnContext, nullptr);
        cameFrom = FinishFiberSwitch(fakeStack);
    }
}

void ResumableActorHost::RunTask(FiberTask& task)
{
    // The task lives on the stack of Perform, which returns when this task parks: take what it
    // carries first.
    std::unique_ptr<Message> message = std::move(task.message);
    const TaskFunction function = task.function;
    SetCurrentActor(static_cast<ResumableActor*>(&GetActor()));
    try
    {
        (this->*function)(std::move(message));
    }
    catch (const std::exception& error)
    {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Fatal))
        {
            log.Log(LogLevel::Fatal, "Unhandled exception in actor: ", GetName(),
                    "\n - Exception message: ", error.what());
        }
    }
    catch (...)
    {}
    SetCurrentActor(nullptr);
}

void ResumableActorHost::Perform(TaskFunction function, std::unique_ptr<Message> message)
{
    Profiler* profileEntry = IsProfilingEnabled() ? GetProfileEntry() : nullptr;
    const std::int64_t start = profileEntry != nullptr ? SteadyNanoseconds() : 0;
    FiberTask task{this, std::move(message), function};
    ctx::transfer_t transfer = JumpTo(m_entryContext, *m_currentStack, &task);
    m_entryContext = transfer.fctx;
    while (transfer.data != nullptr)
    {
        if (SuspendCall(*static_cast<YieldRequest*>(transfer.data), start, profileEntry))
        {
            // Parked: the call's record takes the measurement over.
            return;
        }
        // The task cannot park: its await fails, and it finishes or awaits again.
        m_parkRefused = true;
        transfer = JumpTo(m_entryContext, *m_currentStack, nullptr);
        m_entryContext = transfer.fctx;
    }
    if (profileEntry != nullptr)
    {
        profileEntry->Add(SteadyNanoseconds() - start);
    }
}

bool ResumableActorHost::SuspendCall(YieldRequest& request, std::int64_t profilingStart,
                                     Profiler* profileEntry)
{
    // The parked call keeps the current stack, so the host's next task needs another one first:
    // a host left without a stack crashes at its next message.
    std::unique_ptr<StackContext> next;
    try
    {
        next = StackPool::Instance().Acquire();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    std::unique_ptr<SuspendedCall> call;
    if (m_spareCalls.empty())
    {
        call = std::make_unique<SuspendedCall>();
    }
    else
    {
        call = std::move(m_spareCalls.back());
        m_spareCalls.pop_back();
    }
    call->profilingStart = profilingStart;
    call->profileEntry = profileEntry;
    call->futures = std::move(request.futures);
    call->mode = request.mode;
    call->stack = std::move(m_currentStack);
    call->context = m_entryContext;
    for (const std::shared_ptr<FutureMessage>& future : *call->futures)
    {
        future->SetWaitingCall(call.get());
    }
    m_suspendedCalls.push_back(*call.release());
    const std::size_t count = m_suspendedCalls.size();
    m_suspendedCallCount.store(count, std::memory_order_release);
    if (count % SuspendedCallWarningInterval == 0 && GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, GetName(), " has too many suspended calls: ", count);
    }
    MakeEntryFiber(std::move(next));
    return true;
}

std::shared_ptr<FutureMessage> ResumableActorHost::Park(YieldRequest::Mode mode,
                                                        std::unique_ptr<FutureList> futures,
                                                        const char* function)
{
    // Until the jump below the task goes on instead of parking when it throws: a host it was
    // about to leave to this thread gets another thread.
    try
    {
        CheckAwaitContext(function);
    }
    catch (...)
    {
        TurnEndingSend::Settle();
        throw;
    }
    if (GetState() == ActorState::Stopped)
    {
        // Nothing would resume the call: a stopped actor's parked calls are failed at the stop.
        TurnEndingSend::Settle();
        THROW_EXCEPTION(ActorStoppedException(), function, GetName());
    }
    YieldRequest request{std::move(futures), mode};
    Actor& actor = GetActor();
    const MessagePriority priority = actor.GetCurrentPriority();
    CancelRecord* cancelRecord = actor.GetCurrentCancelRecord();
    SetCurrentActor(nullptr);

    SwitchSanitizerFiber(m_returnFiber);
    void* fakeStack = StartFiberSwitch(m_returnStack);
    const ctx::transfer_t transfer = ctx::jump_fcontext(m_returnContext, &request);
    m_returnStack = FinishFiberSwitch(fakeStack);

    m_returnContext = transfer.fctx;
    SetCurrentActor(static_cast<ResumableActor*>(&actor));
    actor.SetCurrentPriority(priority);
    actor.SetCurrentCancelRecord(cancelRecord);
    if (GetState() == ActorState::Stopped)
    {
        m_parkRefused = false;
        THROW_EXCEPTION(ActorStoppedException(), function, GetName());
    }
    if (m_parkRefused)
    {
        m_parkRefused = false;
        THROW_EXCEPTION(SystemException("Cannot suspend the call: no stack could be mapped for "
                                        "the actor's next task"),
                        function, GetName());
    }
    return *static_cast<std::shared_ptr<FutureMessage>*>(transfer.data);
}

std::shared_ptr<FutureMessage> ResumableActorHost::AwaitAny(std::unique_ptr<FutureList> futures)
{
    return Park(YieldRequest::Any, std::move(futures),
                "virtual shared_ptr<FutureMessage> "
                "ResumableActorHost::AwaitAny(unique_ptr<FutureList>)");
}

std::shared_ptr<FutureMessage>
ResumableActorHost::AwaitOne(const std::shared_ptr<FutureMessage>& future)
{
    if (m_spareFutures.empty())
    {
        return AwaitAny(MakeFutureListOf(future));
    }
    std::unique_ptr<FutureList> futures = std::move(m_spareFutures.back());
    m_spareFutures.pop_back();
    // Emptied with room left: the push cannot allocate.
    futures->push_back(future);
    return AwaitAny(std::move(futures));
}

void ResumableActorHost::RecycleFutures(std::unique_ptr<FutureList> futures)
{
    if (!futures)
    {
        return;
    }
    if (m_spareFutures.size() >= MaxSpares || futures->capacity() == 0 ||
        futures->capacity() > MaxSpareFutureCapacity)
    {
        RecycleFutureList(std::move(futures));
        return;
    }
    // Its futures are released here, as RecycleFutureList would release them.
    futures->clear();
    KeepSpare(m_spareFutures, futures);
}

void ResumableActorHost::AwaitAll(std::unique_ptr<FutureList> futures)
{
    Park(YieldRequest::All, std::move(futures),
         "virtual void ResumableActorHost::AwaitAll(unique_ptr<FutureList>)");
}

void ResumableActorHost::ResumeOnPromise(std::unique_ptr<Message> message)
{
    Deliver(static_cast<PromiseMessage&>(*message).GetFuture());
}

void ResumableActorHost::Deliver(const std::shared_ptr<FutureMessage>& delivered)
{
    // Its own reference: the resumed call may drop the promise or the list that holds `delivered`.
    std::shared_ptr<FutureMessage> future = delivered;
    future->MarkDelivered();
    if (future->GetThen())
    {
        Perform(&ResumableActorHost::ThenTask, std::make_unique<PromiseMessage>(future, 0));
    }
    SuspendedCall* call = future->GetWaitingCall();
    if (call == nullptr)
    {
        return;
    }
    FutureList& waitedFor = *call->futures;
    waitedFor.erase(std::remove(waitedFor.begin(), waitedFor.end(), future), waitedFor.end());
    future->SetWaitingCall(nullptr);
    if (call->mode == YieldRequest::All && !waitedFor.empty())
    {
        return;
    }
    Resume(call, &future);
}

void ResumableActorHost::Invoke(std::unique_ptr<Message> message)
{
    m_invoking = true;
    ActorHost::Invoke(std::move(message));
    // A resumed call may complete further futures of its own host: the loop takes those too.
    for (std::size_t next = 0; next < m_resumeAfterTask.size(); ++next)
    {
        // Guarded as ActorHost::Invoke guards a promise from the mailbox.
        std::shared_ptr<FutureMessage> future = std::move(m_resumeAfterTask[next]);
        ExecuteSafe([this, &future] { Deliver(future); });
    }
    m_resumeAfterTask.clear();
    m_invoking = false;
}

void ResumableActorHost::ResumeAfterTask(std::shared_ptr<FutureMessage> future)
{
    if (!m_invoking)
    {
        // Not inside a turn of this host: the mailbox takes it, as it takes any other promise.
        Tell(std::make_unique<PromiseMessage>(std::move(future)), this);
        return;
    }
    m_resumeAfterTask.push_back(std::move(future));
}

void ResumableActorHost::Resume(SuspendedCall* call, std::shared_ptr<FutureMessage>* delivered)
{
    for (const std::shared_ptr<FutureMessage>& other : *call->futures)
    {
        other->SetWaitingCall(nullptr);
    }
    call->futures->clear();

    std::swap(call->stack, m_currentStack);
    std::swap(call->context, m_entryContext);
    // The fiber takes its own reference to the future before it runs on.
    const ctx::transfer_t transfer = JumpTo(m_entryContext, *m_currentStack, delivered);
    m_entryContext = transfer.fctx;
    std::swap(call->stack, m_currentStack);
    std::swap(call->context, m_entryContext);

    if (transfer.data != nullptr)
    {
        auto& request = *static_cast<YieldRequest*>(transfer.data);
        RecycleFutures(std::exchange(call->futures, std::move(request.futures)));
        call->mode = request.mode;
        for (const std::shared_ptr<FutureMessage>& awaited : *call->futures)
        {
            awaited->SetWaitingCall(call);
        }
        return;
    }
    CompleteCall(call);
}

void ResumableActorHost::FailParkedCalls()
{
    // Each resumed call sees the stopped state in Park and throws ActorStoppedException; an
    // await in its clean-up fails at once for the same reason, so none parks again.
    while (GetState() == ActorState::Stopped && !m_suspendedCalls.empty())
    {
        Resume(&m_suspendedCalls.front(), nullptr);
    }
    if (m_stopReportPending && m_suspendedCalls.empty())
    {
        m_stopReportPending = false;
        ActorHost::NotifyStopped(nullptr);
    }
}

void ResumableActorHost::CompleteCall(SuspendedCall* call)
{
    if (!call->is_linked())
    {
        return;
    }
    if (call->profileEntry != nullptr)
    {
        call->profileEntry->Add(SteadyNanoseconds() - call->profilingStart);
    }
    ReleaseStack(std::move(call->stack));
    RecycleFutures(std::move(call->futures));
    m_suspendedCalls.erase(m_suspendedCalls.iterator_to(*call));
    std::unique_ptr<SuspendedCall> record(call);
    // Every member SuspendCall sets is set again there; the stack and futures are gone.
    record->context = nullptr;
    record->profileEntry = nullptr;
    KeepSpare(m_spareCalls, record);
    m_suspendedCallCount.store(m_suspendedCalls.size(), std::memory_order_release);
}

void ResumableActorHost::ThenTask(std::unique_ptr<Message> message)
{
    const std::shared_ptr<FutureMessage>& future =
        static_cast<PromiseMessage&>(*message).GetFuture();
    GetActor().SetCurrentPriority(future->GetPriority());
    if (!future->GetThen())
    {
        return;
    }
    ExecuteGuarded([&future] { future->GetThen()(future.get()); },
                   [this](const std::exception_ptr& error) {
                       if (GetLogger().IsEnabled(LogLevel::Error))
                       {
                           GetLogger().Log(LogLevel::Error,
                                           "Exception thrown in future->Then for '", GetName(),
                                           "': ", ExceptionToString(error));
                       }
                   });
}

void ResumableActorHost::StartActor(std::unique_ptr<Message> message)
{
    Perform(&ResumableActorHost::StartTask, std::move(message));
}

void ResumableActorHost::StartTask(std::unique_ptr<Message> message)
{
    ActorHost::StartActor(std::move(message));
}

void ResumableActorHost::StopActor(std::unique_ptr<Message> message)
{
    Perform(&ResumableActorHost::StopTask, std::move(message));
    // A parked call may wait for a reply or a wake-up that comes late or never (a long sleep, a
    // message dropped at the system's stop): it must not hold the stop up.
    FailParkedCalls();
}

void ResumableActorHost::OnActorStopped(std::unique_ptr<Message> message)
{
    FailParkedCalls();
    ActorHost::OnActorStopped(std::move(message));
}

void ResumableActorHost::StopTask(std::unique_ptr<Message> message)
{
    ActorHost::StopActor(std::move(message));
}

void ResumableActorHost::ProcessMessage(std::unique_ptr<Message> message)
{
    const ActorState state = GetState();
    if (state != ActorState::Starting && state != ActorState::Running &&
        (state != ActorState::Stopping || !GetActor().ReceivesWhileStopping()))
    {
        ActorHost::ProcessMessage(std::move(message)); // a dead letter
        return;
    }
    Perform(&ResumableActorHost::ReceiveTask, std::move(message));
}

void ResumableActorHost::ReceiveTask(std::unique_ptr<Message> message)
{
    ActorHost::ProcessMessage(std::move(message));
}

void ResumableActorHost::DoStartActor()
{
    // A restart after a stop waits for this start afresh.
    m_runningEvent = ActorEvent::ForContext(&GetActor(), false);
    try
    {
        ActorHost::DoStartActor();
    }
    catch (...)
    {
        SetState(ActorState::Stopped);
    }
    m_runningEvent.Set();
}

void ResumableActorHost::AwaitRunningState()
{
    m_runningEvent.Await();
    if (GetState() != ActorState::Running)
    {
        THROW_EXCEPTION(ActorStoppedException(),
                        "virtual void ResumableActorHost::AwaitRunningState()", GetName());
    }
}

void ResumableActorHost::DoStopActor()
{
    try
    {
        AwaitRunningState();
        ActorHost::DoStopActor();
    }
    catch (...)
    {
        SetState(ActorState::Stopped);
        // Still stop the children (or report the actor stopped), or the stop would never end.
        // An override that fails again (its awaits now fail at once) gives way to the plain
        // stop, which cannot fail to report.
        try
        {
            GetActor().StopChildren();
        }
        catch (...)
        {
            ExecuteSafe([this] { GetActor().Actor::StopChildren(); });
        }
    }
}

void ResumableActorHost::NotifyStopped(std::unique_ptr<Message> message)
{
    if (!m_suspendedCalls.empty())
    {
        // Reported once FailParkedCalls has ended them (it cannot run on a task).
        m_stopReportPending = true;
        return;
    }
    ActorHost::NotifyStopped(std::move(message));
}
