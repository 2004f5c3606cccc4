/*
 * Turns a failed remote update into a warning and a delayed message that makes the session call
 * its own HandleRemoteUpdate again with the same update.
 */
#include "FileSystem/Auth/RemoteUpdateRetry.h"

#include "Actors/Actor.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Auth/UserSessionInternal.h"

namespace Auth {

void ScheduleRemoteUpdateRetry(Actor& session, const std::shared_ptr<MetaStoreRemoteUpdate>& update,
                               std::int64_t delayMs, const std::exception& failure)
{
    const Logger& log = session.GetLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, "Failed to handle a remote update due to: ", failure.what());
    }
    // The same strong reference is the receiver of the delayed message and the target of the call
    // it carries.
    const ActorRef self = session.GetSelf().lock();
    session.SendDelayed(delayMs, self,
                        session.MakeCallQuery(session.GetCurrentPriority(), self,
                                              &UserSessionInternal::HandleRemoteUpdate, update));
}

} // namespace Auth
