#include "Actors/ActorHostFactory.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActorBase.h"
#include "Actors/CallableActorHost.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/LocalActorRef.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHost.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <algorithm>

std::shared_ptr<ActorHost> ActorHostFactory::CreateHost(ActorBuilder builder,
                                                        Dispatcher* dispatcher,
                                                        const std::string& name,
                                                        ActorRefWeak parent)
{
    std::unique_ptr<Actor> actor = builder();
    if (!actor)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("The builder of actor '" + name + "' returned no actor"));
    }
    if (dynamic_cast<CallableActorBase*>(actor.get()) != nullptr)
    {
        return std::make_shared<CallableActorHost>(std::move(actor), dispatcher, name,
                                                   std::move(parent));
    }
    if (dynamic_cast<ResumableActor*>(actor.get()) != nullptr)
    {
        return std::make_shared<ResumableActorHost>(std::move(actor), dispatcher, name,
                                                    std::move(parent));
    }
    return std::make_shared<ActorHost>(std::move(actor), dispatcher, name, std::move(parent));
}

ActorRef ActorHostFactory::CreateActor(ActorBuilder builder, Dispatcher* dispatcher,
                                       const std::string& name, ActorRefWeak parent)
{
    const Logger& log = m_system != nullptr ? static_cast<const Logger&>(*m_system)
                                            : static_cast<const Logger&>(GetDefaultLogger());
    std::shared_ptr<ActorRefBase> reference;
    try
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Creating actor ", name, " ...");
        }
        std::shared_ptr<ActorHost> host =
            CreateHost(std::move(builder), dispatcher, name, std::move(parent));
        reference = std::make_shared<LocalActorRef>(host);
        host->m_factory.store(this, std::memory_order_release);
        host->m_actor->m_systemLink = this;
        host->m_self = reference;
        host->m_actor->m_self = reference;
        Register(host);
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Actor ", name, " created.");
        }
    }
    catch (...)
    {
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Create actor ", name,
                    " failed: ", CurrentExceptionToString("", ExceptionDetails::Level::Brief));
        }
        throw;
    }
    reference->Tell(std::make_unique<StartMessage>(), nullptr);
    return reference;
}

void ActorHostFactory::Register(const std::shared_ptr<ActorHost>& host)
{
    std::lock_guard guard(m_hostsLock);
    if (m_hosts.size() >= m_pruneAt)
    {
        std::erase_if(m_hosts,
                      [](const std::weak_ptr<ActorHost>& entry) { return entry.expired(); });
        m_pruneAt = std::max<std::size_t>(64, 2 * m_hosts.size());
    }
    m_hosts.push_back(host);
}

std::vector<std::shared_ptr<ActorHost>> ActorHostFactory::LiveHosts()
{
    std::lock_guard guard(m_hostsLock);
    std::vector<std::shared_ptr<ActorHost>> live;
    live.reserve(m_hosts.size());
    for (const std::weak_ptr<ActorHost>& entry : m_hosts)
    {
        if (std::shared_ptr<ActorHost> host = entry.lock())
        {
            live.push_back(std::move(host));
        }
    }
    return live;
}

void ActorHostFactory::DetachDispatchers()
{
    for (const std::shared_ptr<ActorHost>& host : LiveHosts())
    {
        host->DetachDispatcher();
    }
}

void ActorHostFactory::DetachSystem()
{
    for (const std::shared_ptr<ActorHost>& host : LiveHosts())
    {
        host->DetachSystem();
    }
}
