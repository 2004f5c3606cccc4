#pragma once

#include "Actors/EventHandlerBase.h"

// Calls a member function of a plain object directly on the thread that delivers the event. The
// object is not owned: it must outlive its registration. Two handlers are equal when they name the
// same object and the same member, so a subscriber deregisters with a handler built like the one
// it registered.
template <typename Target, typename... Args>
class ExternalMethodEventHandler final : public EventHandlerBase<Args...>
{
public:
    using Member = void (Target::*)(Args...);

    ExternalMethodEventHandler(Target* target, Member member)
        : target(target)
        , member(member)
    {}

    void Handle(Args... args) override { (target->*member)(static_cast<Args>(args)...); }

    bool IsEqual(const EventHandlerBase<Args...>& other) const override
    {
        const auto* same = dynamic_cast<const ExternalMethodEventHandler*>(&other);
        return same != nullptr && same->target == target && same->member == member;
    }

private:
    Target* target;
    Member member;
};
