#include "FileSystem/Auth/UserSessionHelper.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStorePinType.h"
#include "MetaStore/Common/StaleMetadata.h"

#include <vector>

namespace Auth {

UserSessionHelper::UserSessionHelper(Actor& owner, ActorRef metaStore,
                                     ActorRef staleMetadataRegistry, TupleRange authRange,
                                     FilespaceVersion version)
    : Logger(owner.GetLogger())
    , owner(owner)
    , authRange(std::move(authRange))
    , metaStore(std::move(metaStore))
    , staleMetadataRegistry(std::move(staleMetadataRegistry))
    , keyStackVersion(MakeKeyStackVersion(version))
{}

void UserSessionHelper::Start()
{
    if (!CachesAuthRange())
    {
        return;
    }
    FetchAuthRange();
    owner.AwaitCall(owner.GetCurrentPriority(), metaStore, &MetaStoreCacheControl::PinRanges,
                    std::vector<TupleRange>{authRange}, MetaStorePinType::HardPin);
}

void UserSessionHelper::FetchAuthRange()
{
    if (CachesAuthRange())
    {
        owner.AwaitCall(owner.GetCurrentPriority(), metaStore, &MetaStoreCacheControl::FetchRange,
                        authRange);
    }
}

void UserSessionHelper::BeforeLogin(const PrincipalKey& principal, const LoggedInUser* currentUser)
{
    if (currentUser)
    {
        THROW_EXCEPTION(
            InvalidStateException("Already logged in: " + LoggedInUserToString(*currentUser)));
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Trying to log in as ", principal.name);
    }
    RegisterAsStaleMetaObserver();
    FetchAuthRange();
}

void UserSessionHelper::AfterLogin(const PrincipalKey& principal, const ShareAccessList& shares)
{
    NotifyAccessChange(shares);
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, "User '", principal.name,
            "' logged in, filespace mode: full encryption");
    }
    RegisterAsMetaStoreObserver();
}

void UserSessionHelper::AfterLogout(const LoggedInUser* user)
{
    DeregisterAsStaleMetaObserver();
    DeregisterAsMetaStoreObserver();
    if (user && IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, LoggedInUserToString(*user), " logged out.");
    }
}

std::function<bool(const ConstTuple&)>
UserSessionHelper::MakeAuthNotificationFilter(const TupleRange& range)
{
    return [inRange = MakeNotificationFilter(range),
            index = GetAuthIndexKeySpaceRange()](const ConstTuple& key) {
        // The index entries change with every access entry; the owner learns of those already.
        return inRange(key) &&
               (key.Compare(index.begin, true) < 0 || key.Compare(index.end, true) > 0);
    };
}

void UserSessionHelper::RegisterAsMetaStoreObserver()
{
    // A second registration would report every change twice and leave one id that no logout
    // ever drops.
    if (metaStoreObserverId != 0)
    {
        return;
    }
    metaStoreObserverId = owner.AwaitCall(
        owner.GetCurrentPriority(), metaStore, &MetaStoreObservable::RegisterObserver,
        MakeAuthNotificationFilter(authRange), owner.GetSelf().lock(),
        MetaStoreObservable::Scope::AllKeys);
}

void UserSessionHelper::DeregisterAsMetaStoreObserver()
{
    if (metaStoreObserverId == 0)
    {
        return;
    }
    owner.AwaitCall(owner.GetCurrentPriority(), metaStore, &MetaStoreObservable::DeregisterObserver,
                    metaStoreObserverId);
    metaStoreObserverId = 0;
}

void UserSessionHelper::RegisterAsStaleMetaObserver()
{
    if (!staleMetadataRegistry || !CachesAuthRange())
    {
        return;
    }
    staleMetadataObserverId =
        owner.AwaitCall(owner.GetCurrentPriority(), staleMetadataRegistry,
                        &StaleMetadata::RegisterStaleMetaObserver, owner.GetSelf().lock());
}

void UserSessionHelper::DeregisterAsStaleMetaObserver()
{
    if (!staleMetadataRegistry || staleMetadataObserverId == 0 || !CachesAuthRange())
    {
        return;
    }
    owner.AwaitCall(owner.GetCurrentPriority(), staleMetadataRegistry,
                    &StaleMetadata::DeregisterStaleMetaObserver, staleMetadataObserverId);
    staleMetadataObserverId = 0;
}

void UserSessionHelper::SetAccessObserver(ActorRef observer)
{
    accessObserver = std::move(observer);
}

ActorRef UserSessionHelper::GetAccessObserver() const
{
    if (!accessObserver)
    {
        THROW_EXCEPTION(InvalidStateException("UserSessionActor was not completely initialized!"),
                        "An access observer should be set before executing this operation!");
    }
    return accessObserver;
}

void UserSessionHelper::NotifyAccessChange(const ShareAccessList& shares)
{
    if (accessObserver)
    {
        owner.AwaitCall(owner.GetCurrentPriority(), accessObserver,
                        &AccessChangeObserver::OnAccessChanged, shares);
    }
}

} // namespace Auth
