/*
 * Keeps the current HostOS and the actor behind it as a pair, replaced together under one mutex.
 * Slow work, such as creating or stopping the actor and waiting for observer calls, runs outside
 * that mutex, so Get does not wait for it.
 */
#include "FileSystem/Client/HostOSHolder.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalMethodEventHandler.h"
#include "Actors/ExternalQuery.h"
#include "FileSystem/Client/HostOSAdapter.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Client/OSXHost.h"

#include <utility>

namespace HostOSHolderLocal {

constexpr MessagePriority ObserverPriority = 10;
constexpr std::uint64_t StopTimeoutSeconds = 300;

// Builds a new handler on each call, so the pointer passed when deregistering is not the one that
// was registered.
std::shared_ptr<FileSystemChangeHandler> HandlerOf(FileSystemObserver& observer)
{
    return std::make_shared<
        ExternalMethodEventHandler<FileSystemObserver, const FileSystemChangedArgs&>>(
        &observer, &FileSystemObserver::OnFileSystemChanged);
}

} // namespace HostOSHolderLocal

HostOSHolder::HostOSHolder()
    : host(std::make_shared<NullHostOS>())
{}

// The actor is created before either field is touched, which is why a throw leaves the holder as
// it was.
void HostOSHolder::Create(ActorSystem& system)
{
    ActorRef created = system.CreateActorOf(system.GetDefaultDispatcher(), OSXHost::Name,
                                            [] { return std::make_unique<OSXHost>(); });
    // HostOSAdapter rejects an empty reference, so that case gets the null host instead.
    std::shared_ptr<HostOS> installed =
        created ? std::shared_ptr<HostOS>(std::make_shared<HostOSAdapter>(created))
                : std::shared_ptr<HostOS>(std::make_shared<NullHostOS>());
    std::lock_guard lock(mutex);
    actor = std::move(created);
    host = std::move(installed);
}

void HostOSHolder::Stop(ActorSystem& system)
{
    // GetActor takes the mutex itself, and std::mutex is not recursive, so this must come before
    // the lock below.
    const ActorRef stopping = GetActor();
    if (!stopping)
    {
        return;
    }
    // While this waits, Get still hands out the adapter; the fields change only afterwards.
    system.StopActor(stopping, HostOSHolderLocal::StopTimeoutSeconds);
    std::lock_guard lock(mutex);
    host = std::make_shared<NullHostOS>();
    actor = nullptr;
}

// The returned pointer shares ownership, so a caller's HostOS stays alive even if Create or Stop
// replaces it meanwhile.
std::shared_ptr<HostOS> HostOSHolder::Get() const
{
    std::lock_guard lock(mutex);
    return host;
}

ActorRef HostOSHolder::GetActor() const
{
    std::lock_guard lock(mutex);
    return actor;
}

void HostOSHolder::AddFileSystemObserver(FileSystemObserver& observer) const
{
    if (const ActorRef target = GetActor())
    {
        ExternalQuery<>::AwaitCall(HostOSHolderLocal::ObserverPriority, target,
                                   &FileSystemObservable::RegisterObserver,
                                   HostOSHolderLocal::HandlerOf(observer));
    }
}

// Keep the observer alive until this returns, as the actor may still be using it before it
// answers.
void HostOSHolder::RemoveFileSystemObserver(FileSystemObserver& observer) const
{
    if (const ActorRef target = GetActor())
    {
        ExternalQuery<>::AwaitCall(HostOSHolderLocal::ObserverPriority, target,
                                   &FileSystemObservable::DeregisterObserver,
                                   HostOSHolderLocal::HandlerOf(observer));
    }
}
