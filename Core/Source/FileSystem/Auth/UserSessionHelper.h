#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "KeyStore/Common/TupleRange.h"
#include "Session/Authentication/PrincipalKey.h"

#include <cstdint>
#include <functional>

class Actor;
class ConstTuple;

namespace Auth {

// What a user session does around a login and a logout apart from the login itself: it refuses a
// second login, keeps the auth key space fetched and pinned in the client's metadata cache,
// registers the session's actor for changes of that key space and for stale metadata, tells the
// access observer (the file-system actor) which shares the user reaches, and writes the login and
// logout lines of the log.
//
// Lives inside its owner's actor and is used on the owner's fibers only; every call to another
// actor is awaited at the priority of the message the owner is processing, so two operations can
// interleave at those waits. A failed call propagates unchanged; a registration id is reset only
// after its deregistration returned.
class UserSessionHelper : public Logger
{
public:
    // Throws FilespaceVersionException when the version has no key stack version. The fetch,
    // the pinning and the stale-metadata registration happen from key stack version 2
    // (filespace version 4) on.
    UserSessionHelper(Actor& owner, ActorRef metaStore, ActorRef staleMetadataRegistry,
                      TupleRange authRange, FilespaceVersion version);

    // Fetches the auth range and pins it in the metadata cache.
    void Start();

    // Throws InvalidStateException "Already logged in: <user>" when currentUser is set, before
    // any registration; otherwise registers for stale metadata and fetches the auth range.
    void BeforeLogin(const PrincipalKey& principal, const LoggedInUser* currentUser);

    // Tells the access observer (when set) the shares, logs the login and registers for changes
    // of the auth range.
    void AfterLogin(const PrincipalKey& principal, const ShareAccessList& shares);

    // Drops both registrations and logs the logout of a non-null user.
    void AfterLogout(const LoggedInUser* user);

    // Registers the owner for changes of the auth range, keys of the auth index left out. Does
    // nothing while registered.
    void RegisterAsMetaStoreObserver();
    void DeregisterAsMetaStoreObserver();
    void RegisterAsStaleMetaObserver();
    void DeregisterAsStaleMetaObserver();

    // Makes the metadata cache fetch the auth range (again after stale metadata was dropped).
    void FetchAuthRange();

    // An empty reference clears the observer.
    void SetAccessObserver(ActorRef observer);
    // Throws InvalidStateException "UserSessionActor was not completely initialized!" when none
    // is set.
    ActorRef GetAccessObserver() const;
    // Tells the observer, when one is set, the shares.
    void NotifyAccessChange(const ShareAccessList& shares);

    // The keys the metadata-store registration accepts: those inside the range except the keys
    // of the auth index.
    static std::function<bool(const ConstTuple&)>
    MakeAuthNotificationFilter(const TupleRange& range);

private:
    bool CachesAuthRange() const { return keyStackVersion >= KeyStackVersion::V2; }

    Actor& owner;
    TupleRange authRange;
    ActorRef metaStore;
    ActorRef staleMetadataRegistry;
    ActorRef accessObserver;
    KeyStackVersion keyStackVersion;
    std::uint32_t metaStoreObserverId = 0;
    std::uint32_t staleMetadataObserverId = 0;
};

} // namespace Auth
