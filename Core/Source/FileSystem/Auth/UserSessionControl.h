#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <vector>

namespace Auth {

// Changes that other actors ask of the user session.
class UserSessionControl
{
public:
    virtual ~UserSessionControl() = default;

    // The file-system actor, which from now on learns the logged-in user's shares; an empty
    // reference (before that actor goes away) clears it.
    virtual void SetFileSystemActor(const ActorRef& fileSystem) = 0;
    // Removes the share records of `entry` for the listed principals in one commit; a null list
    // removes every principal's record of the entry (nothing is committed when it has none).
    virtual void RevokeAccess(const FileId& entry,
                              std::unique_ptr<std::vector<boost::uuids::uuid>> principals) = 0;
};

} // namespace Auth
