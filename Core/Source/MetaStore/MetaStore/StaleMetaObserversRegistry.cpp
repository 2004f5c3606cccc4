/*
 * Passes invalidations on to registered actors by means of two flags, one set by an invalidation
 * and one by arming; whichever is set second starts the first round of messages. Neither flag is
 * ever cleared. Three invalidations before arming therefore end in one round, while three after it
 * send three.
 */
#include "MetaStore/MetaStore/StaleMetaObserversRegistry.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "MetaStore/MetaStore/MetaStoreNotifierCall.h"

StaleMetaObserversRegistry::StaleMetaObserversRegistry()
    : Logger("StaleMetadata")
{}

std::uint32_t StaleMetaObserversRegistry::RegisterStaleMetaObserver(ActorRef observer)
{
    const std::uint32_t id = nextId++;
    observers.emplace(id, std::move(observer));
    return id;
}

void StaleMetaObserversRegistry::DeregisterStaleMetaObserver(std::uint32_t id)
{
    if (observers.erase(id) == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

void StaleMetaObserversRegistry::OnStaleMetadataInvalidated()
{
    invalidated = true;
    if (armed)
    {
        NotifyObservers();
    }
}

void StaleMetaObserversRegistry::ArmStaleNotifications()
{
    if (armed)
    {
        // Going on here would send another round, because invalidated stays set after the first.
        return;
    }
    armed = true;
    if (invalidated)
    {
        NotifyObservers();
    }
}

void StaleMetaObserversRegistry::NotifyObservers()
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Notifying observers about stale metadata invalidation...");
    }
    // A copy: an observer registered while the messages go out waits for the next round.
    const std::map<std::uint32_t, ActorRef> notified = observers;
    // An observer deregistered during the loop still gets its message, as the copy holds its
    // ActorRef.
    for (const auto& [unusedId, observer] : notified)
    {
        auto call = MakeMethodCall(&StaleMetadataObserver::OnStaleMetadataInvalidated);
        // The call takes on the priority of the running task.
        call->SetPriority(CurrentActor()->GetCurrentPriority());
        SendUnawaitedCall<void>(observer, std::move(call));
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Stale metadata observers notified!");
    }
}
