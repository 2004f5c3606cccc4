#pragma once

#include "Actors/AsyncMethodThrottler.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Client/FileSystemNotificationsControl.h"
#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/OsNotificationStatistics.h"
#include "Metadata/FsNotification.h"

#include <boost/filesystem/path.hpp>

#include <concepts>
#include <memory>
#include <string>

class Actor;

// Tells the host operating system about changed entries of a mounted filespace. The file-system
// actor hands it every notification of types 0 to 4; the notifier does not call the host while
// the record is produced but sends the record back to the same actor as a throttled call of
// FileSystemNotificationsControl::ProcessNotification at priority 0 (at most 8 calls in flight,
// the rest queued in arrival order). When that call runs, the entry's path is resolved below the
// root point and the matching HostOS operation is called. So host calls never run inside the
// operation that changed the entry, yield to calls of higher priority, and an entry deleted in
// between is skipped.
//
// Owned by the file-system actor and used only on its thread: nothing locks.
//
//     notifier = std::make_unique<OsNotifier>(*this, hostOs);   // in OnStart
//     notifier->SetEnabled(false);
//     ...
//     void ProcessNotification(std::unique_ptr<FsNotification> n) override
//     { notifier->ProcessNotification(std::move(n)); }
class OsNotifier
{
public:
    // What the notifier asks of the actor that owns it, on the actor's thread.
    class Owner
    {
    public:
        virtual ~Owner() = default;

        // The entry's path within the filespace. Throws InvalidKeyException when the entry does
        // not exist and AuthorizationException when the user has no access to it.
        virtual boost::filesystem::path GetNotificationEntryPath(const FileId& id) = 0;
        // The root point given when notifications were enabled; empty for the filespace root.
        virtual std::string GetNotificationRootPoint() const = 0;
    };

    static constexpr std::uint32_t MaxInFlight = 8;

    // The usual form: the file-system actor is both the actor and the owner.
    template <typename OwnerActor>
    requires std::derived_from<OwnerActor, Actor> && std::derived_from<OwnerActor, Owner>
    OsNotifier(OwnerActor& owner, HostOS& host)
        : OsNotifier(static_cast<Actor&>(owner), static_cast<Owner&>(owner), host)
    {}

    // REQUIRES: `actor` serves FileSystemNotificationsControl by calling ProcessNotification,
    // and outlives the notifier, as do `owner` and `host`. The throttled calls go to the actor's
    // own reference as it is now: an actor that is not (or no longer) registered gets none, and
    // Notify then throws ActorStoppedException.
    OsNotifier(Actor& actor, Owner& owner, HostOS& host);

    OsNotifier(const OsNotifier&) = delete;
    OsNotifier& operator=(const OsNotifier&) = delete;

    // When enabled, counts the record as queued for its type and hands it to the throttler;
    // when disabled, drops it and changes nothing. Throws ActorStoppedException after Stop
    // while enabled (the record is dropped, the counter restored), and
    // InvalidArgumentException for a null record or a type above 10.
    void Notify(std::unique_ptr<FsNotification> notification);

    // Runs when a throttled call arrives: resolves the path and calls the host. Never throws:
    // a failure is logged at debug level and the record dropped.
    void ProcessNotification(std::unique_ptr<FsNotification> notification);

    bool IsEnabled() const { return enabled; }
    void SetEnabled(bool value) { enabled = value; }

    // Logs the number of queued records when there are any, destroys them and releases the
    // actor's own reference, so the actor is not kept alive by its notifier. Calls in flight
    // still arrive. Leaves the enabled flag as it is.
    void Stop();

    // A copy of the counters, with the calls in flight as the throttler counts them now.
    OsNotificationStatistics GetStatistics() const;

    // Resolves the entry's path below the root point into `path`. Returns false, logging at
    // trace level only, when the entry no longer exists or the user has no access to it.
    // Throws InvalidArgumentException when the entry lies outside the root point, and whatever
    // else the owner's lookup throws.
    bool FireOsNotification(const FileId& id, std::string& path);

private:
    void Dispatch(const FsNotification& notification);
    // Tells the host that the entry left `name` under the parent; nothing for an empty name or
    // a parent that cannot be resolved.
    void ReportRemoval(const FileId& id, const FileId& parentId, const std::string& name);

    Actor& actor;
    Owner& owner;
    HostOS& host;
    AsyncMethodThrottler<FileSystemNotificationsControl, FsNotification> throttler;
    bool enabled = true;
    OsNotificationStatistics statistics;
};
