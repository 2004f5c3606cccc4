#pragma once

namespace Auth {

// What a party that follows the logged-in user hears from the user session (through the
// handlers it registers with Auth::UserStateObservable): the user was deleted by an
// administrator, or the user's administrator role was given or taken. Called on the thread that
// delivers the session's event; implementations must not block.
class UserStateObserver
{
public:
    virtual ~UserStateObserver() = default;

    virtual void OnUserDeleted() = 0;
    // isAdmin: the new value of the role.
    virtual void OnPrivilegesChanged(bool isAdmin) = 0;
};

} // namespace Auth
