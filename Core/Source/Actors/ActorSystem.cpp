#include "Actors/ActorSystem.h"

#include "Actors/ActorAddress.h"
#include "Actors/ActorHostFactory.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/Dispatcher.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/QueryMessage.h"
#include "Actors/ThreadPool.h"
#include "Actors/Transport.h"
#include "Actors/WorkerPoolActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ProcessTermination.h"

#include <Poco/URI.h>

#include <iostream>
#include <vector>

namespace {
constexpr std::uint64_t DefaultStopTimeoutSeconds = 300;
} // namespace

ActorSystem::ActorSystem(std::unique_ptr<Dispatcher> defaultDispatcher)
    : Logger("ActorSystem")
    , m_systemPool(std::make_unique<ThreadPool>(1))
{
    m_transports.max_load_factor(1.0f);
    m_actors.max_load_factor(1.0f);
    m_dispatchers.push_front(std::move(defaultDispatcher));
    m_hostFactory = std::make_unique<ActorHostFactory>(this);
    Init();
}

ActorSystem::~ActorSystem()
{
    Stop(DefaultStopTimeoutSeconds);
}

void ActorSystem::Init()
{
    m_nameCounter.store(0);
    m_workerPool = CreateActorOf(GetDefaultDispatcher(), "WorkerPool",
                                 [] { return std::make_unique<WorkerPoolActor>(); });
}

Dispatcher* ActorSystem::GetDefaultDispatcher() const
{
    return m_dispatchers.empty() ? nullptr : m_dispatchers.front().get();
}

ActorRef ActorSystem::CreateActorOf(Dispatcher* dispatcher, const std::string& name,
                                    ActorBuilder builder)
{
    std::string actorName = name;
    if (actorName.empty())
    {
        actorName = std::to_string(m_nameCounter.fetch_add(1) + 1);
    }
    const auto alreadyExists = [&actorName] {
        THROW_EXCEPTION(InvalidArgumentException("Actor '" + actorName +
                                                 "' already exists in the actor system."));
    };
    if (HasRootActor(actorName))
    {
        alreadyExists();
    }
    ActorRef actor = m_hostFactory->CreateActor(std::move(builder), dispatcher, actorName, {});
    {
        std::lock_guard guard(m_actorLock);
        auto [entry, inserted] = m_actors.try_emplace(actorName, actor);
        if (inserted || !entry->second)
        {
            entry->second = actor;
            return actor;
        }
    }
    // Lost a race for the name: the new actor was started already and must not run unowned.
    actor->Tell(std::make_unique<StopMessage>(0), nullptr);
    alreadyExists();
    return nullptr;
}

bool ActorSystem::HasRootActor(const std::string& name)
{
    std::lock_guard guard(m_actorLock);
    auto found = m_actors.find(name);
    return found != m_actors.end() && found->second;
}

ActorRef ActorSystem::GetActor(const std::string& address)
{
    if (IsPlainActorPath(address))
    {
        // What the URI would give as its path, without the parse's copies: the transport looks
        // every frame's target up here.
        const std::string_view path =
            std::string_view(address).substr(address.starts_with('/') ? 1 : 0);
        std::lock_guard guard(m_actorLock);
        const auto found = m_actors.find(std::string(path));
        return found == m_actors.end() ? nullptr : found->second;
    }
    const Poco::URI uri(address);
    if (!uri.getHost().empty())
    {
        std::shared_ptr<Transport> transport;
        {
            std::lock_guard guard(m_transportLock);
            auto found = m_transports.find(uri.getScheme());
            if (found != m_transports.end())
            {
                transport = found->second;
            }
        }
        return transport ? transport->GetActor(uri) : nullptr;
    }
    std::string path = uri.getPath();
    if (!path.empty() && path.front() == '/')
    {
        path.erase(0, 1);
    }
    std::lock_guard guard(m_actorLock);
    auto found = m_actors.find(path);
    return found == m_actors.end() ? nullptr : found->second;
}

void ActorSystem::RegisterTransport(std::shared_ptr<Transport> transport)
{
    std::shared_ptr<Transport> replaced;
    {
        std::lock_guard guard(m_transportLock);
        std::shared_ptr<Transport>& slot = m_transports[transport->GetScheme()];
        replaced = std::move(slot);
        slot = transport;
    }
    replaced.reset();
    transport->Start();
}

ActorSystem::Clock::time_point ActorSystem::DeadlineAfter(std::uint64_t timeoutSeconds)
{
    const Clock::time_point now = Clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (timeoutSeconds >= static_cast<std::uint64_t>(room.count()))
    {
        return Clock::time_point::max();
    }
    return now + std::chrono::seconds(timeoutSeconds);
}

void ActorSystem::StopActor(const ActorRef& actor, std::uint64_t timeoutSeconds)
{
    StopActor(actor, 0, timeoutSeconds);
}

void ActorSystem::StopActor(const ActorRef& actor, MessagePriority priority,
                            std::uint64_t timeoutSeconds)
{
    if (!actor)
    {
        return;
    }
    actor->Tell(std::make_unique<StopMessage>(priority), nullptr);
    const std::string name = actor->GetName();
    bool stopped = false;
    {
        std::unique_lock lock(m_actorLock);
        const auto gone = [this, &name, &actor] {
            auto found = m_actors.find(name);
            return found == m_actors.end() || found->second != actor;
        };
        stopped = WaitForActors(lock, DeadlineAfter(timeoutSeconds), gone);
    }
    if (!stopped)
    {
        Terminate("Timeout while stopping " + name + " actor.");
    }
}

void ActorSystem::Stop(std::uint64_t timeoutSeconds)
{
    if (m_stopped.exchange(true))
    {
        return;
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Stopping the actor system.");
    }
    CloseDelayedMessages();
    if (!m_systemPool->IsStopped())
    {
        m_systemPool->StopAndJoin();
    }
    {
        std::lock_guard guard(m_transportLock);
        for (auto& [scheme, transport] : m_transports)
        {
            transport->Stop();
        }
    }
    std::vector<ActorRef> roots;
    {
        std::lock_guard guard(m_actorLock);
        roots.reserve(m_actors.size());
        for (const auto& [name, actor] : m_actors)
        {
            if (actor)
            {
                roots.push_back(actor);
            }
        }
    }
    for (const ActorRef& actor : roots)
    {
        actor->Tell(std::make_unique<StopMessage>(0), nullptr);
    }
    roots.clear();
    bool empty = false;
    {
        std::unique_lock lock(m_actorLock);
        empty =
            WaitForActors(lock, DeadlineAfter(timeoutSeconds), [this] { return m_actors.empty(); });
    }
    if (!empty)
    {
        Terminate("Timeout while stopping the actor system.");
    }
    // References may outlive the system: their hosts must not reach the dispatchers or the
    // system once these are gone.
    m_hostFactory->DetachDispatchers();
    m_dispatchers.clear();
    m_hostFactory->DetachSystem();
    m_hostFactory.reset();
    {
        std::lock_guard guard(m_actorLock);
        m_actors.clear();
    }
    m_workerPool.reset();
    std::lock_guard guard(m_transportLock);
    m_transports.clear();
}

bool ActorSystem::WaitForActors(std::unique_lock<std::recursive_mutex>& lock,
                                Clock::time_point deadline, const std::function<bool()>& done)
{
    return m_actorGone.wait_until(lock, deadline, done);
}

void ActorSystem::OnRootActorStopped(const std::string& name, const ActorRefWeak& actor)
{
    {
        std::lock_guard guard(m_actorLock);
        auto found = m_actors.find(name);
        const ActorRef self = actor.lock();
        if (found != m_actors.end() && (!found->second || found->second == self))
        {
            m_actors.erase(found);
        }
    }
    m_actorGone.notify_all();
}

void ActorSystem::Terminate(const std::string& reason)
{
    std::string text = "Forcefully terminating the process!";
    if (!reason.empty())
    {
        text += " Reason: " + reason;
    }
    std::cerr << text << std::endl;
    if (IsEnabled(LogLevel::Fatal))
    {
        Log(LogLevel::Fatal, text);
    }
    // Actors that did not stop still run: exit handlers and static destructors must not run
    // under them.
    TerminateProcess(ProcessTerminationRequest::ForcedExit(1, text, std::chrono::seconds(3)));
}

void ActorSystem::ProcessDeadLetter(ActorRefWeak target, std::unique_ptr<Message> message)
{
    if (IsEnabled(LogLevel::Debug))
    {
        const ActorRef actor = target.lock();
        Log(LogLevel::Debug, "Dead letter sent to ", actor ? actor->GetName() : "a deleted actor");
    }
    FailWaitingCaller(*message);
}

void ActorSystem::FailWaitingCaller(Message& message)
{
    if (QueryBase* query = message.AsQuery())
    {
        try
        {
            THROW_EXCEPTION(ActorStoppedException());
        }
        catch (...)
        {
            query->SetException(std::current_exception());
        }
    }
}

void ActorSystem::SendDelayed(std::int64_t delayMs, ActorRef target,
                              std::unique_ptr<Message> message)
{
    m_systemPool->SendDelayed(delayMs, std::move(target), std::move(message));
}

void ActorSystem::CloseDelayedMessages()
{
    m_systemPool->CloseDelayed([this](ActorRef target, std::unique_ptr<Message> message) {
        ProcessDeadLetter(target, std::move(message));
    });
}
