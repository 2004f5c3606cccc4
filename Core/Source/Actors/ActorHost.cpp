/*
 * Runs one actor: Tell and Post put messages into its mailbox and hand the host to the dispatcher,
 * and Invoke lets a message dispatch itself to the host. The state decides whether an ordinary
 * message reaches the actor or becomes a dead letter, and whether a start or stop is carried out.
 * NotifyStopped reports the end upwards once no children are left. For teardown, DetachDispatcher
 * has to come before DetachSystem, or a late Tell could still fill the mailbox after it was
 * drained.
 */
#include "Actors/ActorHost.h"

#include "Actors/ActorHostFactory.h"
#include "Actors/ActorSystem.h"
#include "Actors/Dispatcher.h"
#include "Actors/LifecycleMessages.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Profile/ProfilerRegistry.h"

#include <thread>

// Holds the host's dispatcher in use for one Tell or Post: while any use is open,
// DetachDispatcher waits, so the dispatcher cannot be destroyed under the caller. The counter
// goes up before the pointer is read and DetachDispatcher clears the pointer before it reads
// the counter, both sequentially consistent: either the caller sees null, or the detach sees
// the caller.
class ActorHost::DispatcherUse
{
public:
    explicit DispatcherUse(ActorHost& host)
        : m_host(host)
    {
        m_host.m_dispatcherUsers.fetch_add(1, std::memory_order_seq_cst);
        m_dispatcher = m_host.m_dispatcher.load(std::memory_order_seq_cst);
    }
    // The release order makes everything the caller did with the dispatcher visible to
    // DetachDispatcher once it reads zero.
    ~DispatcherUse() { m_host.m_dispatcherUsers.fetch_sub(1, std::memory_order_release); }
    DispatcherUse(const DispatcherUse&) = delete;
    DispatcherUse& operator=(const DispatcherUse&) = delete;

    Dispatcher* Get() const { return m_dispatcher; }

private:
    ActorHost& m_host;
    Dispatcher* m_dispatcher;
};

ActorHost::ActorHost(std::unique_ptr<Actor> actor, Dispatcher* dispatcher, std::string name,
                     ActorRefWeak parent)
    : m_actor(std::move(actor))
    , m_mailbox(dispatcher->CreateMailbox())
    , m_dispatcher(dispatcher)
    , m_parent(std::move(parent))
    , m_name(std::move(name))
    , m_profileEntry(ProfilerRegistry::Instance().GetProfiler(ShortName(m_name) + "  OnReceive"))
    , m_logger(ShortName(m_name))
{
    // The actor was built before its host, so in its own constructor m_host is still null:
    // GetLogger gives the default logger there and SendDelayed throws.
    m_actor->m_host = this;
}

ActorHost::~ActorHost() = default;

std::string ActorHost::ShortName(const std::string& name)
{
    // "root/worker" gives "worker"; a name without a slash is returned whole.
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void ActorHost::Invoke(std::unique_ptr<Message> message)
{
    ExecuteSafe([this, &message] {
        // The message is both the object called and the argument given away, so its address is
        // taken before ownership moves.
        Message* raw = message.get();
        raw->Dispatch(this, std::move(message));
    });
}

void ActorHost::Tell(std::unique_ptr<Message> message, ActorHostBase* sender)
{
    // Keeps the host alive for the whole call. It is declared before `use` and so destroyed after
    // it, which matters because the destructor of `use` still writes to the host's counter. The
    // host must be owned by a shared_ptr.
    std::shared_ptr<MessageInvoker> self = shared_from_this();
    const DispatcherUse use(*this);
    if (use.Get() == nullptr)
    {
        DeadLetter(std::move(message));
        return;
    }
    // Pushed before scheduling: the other way round, the dispatcher could find the mailbox empty
    // and the message would lie there until the next send.
    m_mailbox->Push(std::move(message));
    use.Get()->Schedule(self, sender);
}

void ActorHost::Post(std::unique_ptr<Message> message)
{
    std::shared_ptr<MessageInvoker> self = shared_from_this();
    const DispatcherUse use(*this);
    if (use.Get() == nullptr)
    {
        DeadLetter(std::move(message));
        return;
    }
    m_mailbox->Push(std::move(message));
    use.Get()->RunNow(self);
}

void ActorHost::DeadLetter(std::unique_ptr<Message> message)
{
    if (ActorSystem* system = GetActorSystem())
    {
        system->ProcessDeadLetter(m_self, std::move(message));
        return;
    }
    // Without a system nobody else handles the letter, so a caller waiting for an answer is failed
    // here.
    ActorSystem::FailWaitingCaller(*message);
}

void ActorHost::DetachDispatcher()
{
    m_dispatcher.store(nullptr, std::memory_order_seq_cst);
    // Spins because a use lasts only for one push and one hand-over. Called from inside a Tell or
    // Post of this same host, it would wait for its own count and never return.
    while (m_dispatcherUsers.load(std::memory_order_seq_cst) != 0)
    {
        std::this_thread::yield();
    }
}

void ActorHost::DetachSystem()
{
    // Cleared first, so that GetActorSystem returns null and the letters below go straight to
    // FailWaitingCaller instead of to the system.
    m_factory.store(nullptr, std::memory_order_release);
    // Nothing runs the host any more. What it still holds may hold it back (a query it sent to
    // itself, actors that keep each other's references like an observer and what it observes):
    // released here, or such cycles would keep the hosts alive for ever.
    while (std::unique_ptr<Message> message = m_mailbox->Pop())
    {
        DeadLetter(std::move(message));
    }
    // m_actor is null from here on, and the message handlers use it unchecked, so no message may
    // be invoked on this host afterwards.
    std::unique_ptr<Actor> actor = std::move(m_actor);
    // A destructor of the actor that calls CreateChild now gets InvalidStateException instead of
    // reaching the factory.
    actor->m_systemLink = nullptr;
    actor.reset();
}

ActorSystem* ActorHost::GetActorSystem() const
{
    // Read once into a local, since DetachSystem may clear the member between the test and the
    // use.
    ActorHostFactory* factory = m_factory.load(std::memory_order_acquire);
    return factory == nullptr ? nullptr : factory->GetActorSystem();
}

void ActorHost::ProcessMessage(std::unique_ptr<Message> message)
{
    const ActorState state = GetState();
    // Starting already counts as receiving, so a message is not refused merely because OnStart has
    // not finished.
    if (state == ActorState::Starting || state == ActorState::Running ||
        (state == ActorState::Stopping && m_actor->ReceivesWhileStopping()))
    {
        PROFILE_FUNCTION();
        m_actor->OnReceive(std::move(message));
        return;
    }
    if (ActorSystem* system = GetActorSystem())
    {
        system->ProcessDeadLetter(m_self, std::move(message));
    }
}

void ActorHost::StartActor(std::unique_ptr<Message>)
{
    const ActorState state = GetState();
    if (state == ActorState::Running)
    {
        return;
    }
    // Stopped is accepted too, so an actor can be started again; OnStart then runs a second time
    // on the same object.
    if (state != ActorState::Initial && state != ActorState::Stopped)
    {
        if (m_logger.IsEnabled(LogLevel::Warning))
        {
            m_logger.Log(LogLevel::Warning, "Actor ", m_name,
                         " can't be started because it's in state ", ActorStateName(state));
        }
        return;
    }
    try
    {
        DoStartActor();
    }
    catch (...)
    {
        // DoStartActor has logged the error and left the state at Starting. Stopped allows another
        // start, and lets a later StopActor report the end at once.
        SetState(ActorState::Stopped);
    }
}

void ActorHost::DoStartActor()
{
    if (m_logger.IsEnabled(LogLevel::Debug))
    {
        m_logger.Log(LogLevel::Debug, "Starting actor ", m_name, "...");
    }
    try
    {
        SetState(ActorState::Starting);
        m_actor->OnStart();
        SetState(ActorState::Running);
    }
    catch (...)
    {
        if (m_logger.IsEnabled(LogLevel::Error))
        {
            m_logger.Log(LogLevel::Error, "Actor ", m_name, " failed to start: ",
                         CurrentExceptionToString("", ExceptionDetails::Level::Detailed));
        }
        throw;
    }
    if (m_logger.IsEnabled(LogLevel::Debug))
    {
        m_logger.Log(LogLevel::Debug, "Actor ", m_name, " started.");
    }
}

void ActorHost::StopActor(std::unique_ptr<Message>)
{
    const ActorState state = GetState();
    if (state == ActorState::Initial || state == ActorState::Stopped)
    {
        // Nothing runs, so nothing is to stop; but whoever waits for the stop (a parent, the
        // actor system) must hear of it, or an actor whose start failed would never leave.
        NotifyStopped(nullptr);
        return;
    }
    if (state != ActorState::Starting && state != ActorState::Running)
    {
        if (m_logger.IsEnabled(LogLevel::Warning))
        {
            m_logger.Log(LogLevel::Warning, "Actor ", m_name,
                         " can't be stopped because it's in state ", ActorStateName(state));
        }
        return;
    }
    try
    {
        DoStopActor();
    }
    catch (...)
    {
        if (m_logger.IsEnabled(LogLevel::Warning))
        {
            m_logger.Log(LogLevel::Warning, "Actor ", m_name, " failed to stop: ",
                         CurrentExceptionToString("", ExceptionDetails::Level::Detailed));
        }
    }
}

void ActorHost::DoStopActor()
{
    if (m_logger.IsEnabled(LogLevel::Debug))
    {
        m_logger.Log(LogLevel::Debug, "Stopping actor ", m_name, "...");
    }
    // Set before StopChildren, so that ReceivesWhileStopping applies during the stop step and
    // OnDetachChild recognises a stop in progress.
    SetState(ActorState::Stopping);
    m_actor->StopChildren();
    // Means that the stop step has returned, not that the children are gone. With two children,
    // the first ChildStoppedMessage leaves one in the table; the second empties it, and only then
    // does the actor send itself the message that leads to NotifyStopped.
    SetState(ActorState::Stopped);
    if (m_logger.IsEnabled(LogLevel::Debug))
    {
        m_logger.Log(LogLevel::Debug, "Actor ", m_name, " stopped.");
    }
}

void ActorHost::OnActorStopped(std::unique_ptr<Message> message)
{
    NotifyStopped(std::move(message));
}

void ActorHost::OnChildStopped(std::unique_ptr<Message> message)
{
    // The cast is unchecked, so this handler may be given nothing but a ChildStoppedMessage.
    const auto& childStopped = static_cast<const ChildStoppedMessage&>(*message);
    m_actor->OnDetachChild(childStopped.GetChildName());
}

void ActorHost::NotifyStopped(std::unique_ptr<Message>)
{
    // No report while children remain; OnDetachChild starts a new one when the last of them
    // leaves.
    if (m_actor->HasChildren())
    {
        return;
    }
    if (ActorRef parent = m_parent.lock())
    {
        parent->Tell(std::make_unique<ChildStoppedMessage>(m_name), nullptr);
        return;
    }
    // Reached for a root actor, and also when the parent no longer exists, since the weak
    // reference is empty in both cases.
    if (ActorSystem* system = GetActorSystem())
    {
        system->OnRootActorStopped(m_name, m_self);
    }
}

void ActorHost::AwaitRunningState()
{}
