/*
 * Manages an actor's children and carries out its sends and waits. Stopping runs down the tree and
 * is reported back up: StopChildren tells the children to stop, OnDetachChild takes out each one
 * that has ended, and the loss of the last one makes the actor send itself an ActorStoppedMessage.
 * A call takes the future from its query, sends the query, and parks the task in AwaitFuture until
 * the answer has been delivered through the mailbox.
 */
#include "Actors/Actor.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorHostFactory.h"
#include "Actors/ActorSystem.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "Actors/SpareFutureList.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <vector>

Actor::Actor()
{
    m_children.max_load_factor(1.0f);
}

Actor::~Actor() = default;

void Actor::OnStart()
{}

void Actor::OnReceive(std::unique_ptr<Message>)
{}

void Actor::StopChildren()
{
    if (m_children.empty())
    {
        if (ActorRef self = m_self.lock())
        {
            self->Tell(std::make_unique<ActorStoppedMessage>(), nullptr);
        }
        return;
    }
    // The sends run over a copy of the references, so a change to m_children during a Tell cannot
    // invalidate the iteration.
    std::vector<ActorRef> children;
    children.reserve(m_children.size());
    for (const auto& [name, child] : m_children)
    {
        children.push_back(child);
    }
    for (const ActorRef& child : children)
    {
        child->Tell(std::make_unique<StopMessage>(0), nullptr);
    }
}

void Actor::OnAttachChild(ActorRef child, const std::string& name)
{
    // Checked first because emplace on a taken name would silently keep the old entry, and the
    // caller would not learn that its child was refused.
    if (m_children.contains(name))
    {
        THROW_EXCEPTION(InvalidArgumentException("Child actor '" + name + "' already exists"));
    }
    m_children.emplace(name, std::move(child));
}

void Actor::OnDetachChild(const std::string& name)
{
    m_children.erase(name);
    if (!m_children.empty() || m_host == nullptr)
    {
        return;
    }
    const ActorState state = m_host->GetState();
    // Stopped counts as well as Stopping, because the host enters Stopped as soon as StopChildren
    // returns, which can be before the children have ended.
    if (state == ActorState::Stopping || state == ActorState::Stopped)
    {
        if (ActorRef self = m_self.lock())
        {
            self->Tell(std::make_unique<ActorStoppedMessage>(), nullptr);
        }
    }
}

ActorRef Actor::CreateChild(const std::string& name, ActorBuilder builder)
{
    if (m_systemLink == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(
            "Cannot create a child actor if the parent does not exist in the actor system"));
    }
    ActorSystem* system = m_systemLink->GetActorSystem();
    // The child gets its parent as the weak m_self while m_children holds the child strongly, so
    // the two do not keep each other alive.
    ActorRef child =
        m_systemLink->CreateActor(std::move(builder), system->GetDefaultDispatcher(), name, m_self);
    try
    {
        OnAttachChild(child, name);
    }
    catch (...)
    {
        // The refused child was already started; stop it so that it does not run unowned.
        child->Tell(std::make_unique<StopMessage>(0), nullptr);
        throw;
    }
    return child;
}

ActorRef Actor::FindActor(const std::string& address) const
{
    if (m_host == nullptr || m_host->GetActorSystem() == nullptr)
    {
        return nullptr;
    }
    return m_host->GetActorSystem()->GetActor(address);
}

const Logger& Actor::GetLogger() const
{
    if (m_host == nullptr)
    {
        return GetDefaultLogger();
    }
    return m_host->GetLogger();
}

void Actor::SendDelayed(std::int64_t delayMs, ActorRef target, std::unique_ptr<Message> message)
{
    // A host can outlive its link to the actor system, so both pointers are tested; either one
    // missing ends in the same exception, with the message destroyed unsent.
    ActorSystem* system = m_host == nullptr ? nullptr : m_host->GetActorSystem();
    if (system == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The actor is not part of an actor system"));
    }
    system->SendDelayed(delayMs, std::move(target), std::move(message));
}

ActorRef Actor::GetChild(const std::string& name) const
{
    auto found = m_children.find(name);
    return found == m_children.end() ? nullptr : found->second;
}

void Actor::Sleep(std::int64_t delayMs)
{
    ResumableActor* actor = CurrentActor();
    auto promise = std::make_unique<Promise<void>>(m_self);
    const std::shared_ptr<FutureMessage> future = promise->GetFuture();
    // The result is stored up front, which makes the future ready but not yet delivered. With
    // delayMs 100 the task therefore stays parked until the promise, sent after 100 ms, has come
    // through this actor's own mailbox.
    future->SetResult(std::make_unique<ResultMessage<void>>());
    SendDelayed(delayMs, m_self.lock(), std::move(promise));
    actor->GetHost()->AsResumableHost()->AwaitOne(future);
}

Actor& Actor::CurrentActorForAwait()
{
    return *CurrentActor();
}

void Actor::AwaitFuture(const std::shared_ptr<FutureMessage>& future)
{
    ResumableActor* actor = CurrentActor();
    // Ready alone is not enough: the answer may be there while its promise is still on its way
    // through the mailbox, and then the task has to park.
    if (future->IsReady() && future->IsDelivered())
    {
        // The task goes on without parking.
        TurnEndingSend::Settle();
        return;
    }
    actor->GetHost()->AsResumableHost()->AwaitOne(future);
}

void Actor::SendQuery(const ActorRef& target, std::unique_ptr<QueryMessage> query,
                      ActorHostBase* senderHost)
{
    if (target)
    {
        target->Tell(std::move(query), senderHost);
    }
}

ActorHostBase* Actor::HostAsHint() const
{
    return m_host;
}

void Actor::SendQueryFromHere(const ActorRef& target, std::unique_ptr<QueryMessage> query)
{
    SendQuery(target, std::move(query), HostAsHint());
}

std::shared_ptr<FutureMessage> Actor::SendCallQuery(const ActorRef& target,
                                                    std::unique_ptr<QueryMessage> query,
                                                    ActorHostBase* senderHost)
{
    // Taken before the send, because the move gives the query away and the target may already have
    // handled and destroyed it when Tell returns.
    std::shared_ptr<FutureMessage> future = query->GetFuture();
    SendQuery(target, std::move(query), senderHost);
    return future;
}

std::shared_ptr<FutureMessage> Actor::SendCallQueryAndAwait(const ActorRef& target,
                                                            std::unique_ptr<QueryMessage> query)
{
    std::shared_ptr<FutureMessage> future = query->GetFuture();
    {
        // The task parks on the answer right after.
        const TurnEndingSend parksNext;
        SendQueryFromHere(target, std::move(query));
    }
    // The block above has ended parksNext by now, so the mark covers the one send and nothing that
    // happens during the wait.
    AwaitFuture(future);
    return future;
}
