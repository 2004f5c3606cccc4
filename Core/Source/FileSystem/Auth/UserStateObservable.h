#pragma once

#include "Actors/EventHandlerBase.h"

#include <memory>

namespace Auth {

// Subscriptions to what an administrator elsewhere does to the logged-in user: deleting it, or
// giving or taking its administrator role (the handler gets the new value). Adding a handler
// equal to one in the list, or removing one that is not, changes nothing.
class UserStateObservable
{
public:
    virtual ~UserStateObservable() = default;

    virtual void AddUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) = 0;
    virtual void RemoveUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) = 0;
    virtual void AddAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) = 0;
    virtual void
    RemoveAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) = 0;
};

} // namespace Auth
