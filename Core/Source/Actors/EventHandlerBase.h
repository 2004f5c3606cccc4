#pragma once

// A subscriber to one kind of event. Sources keep their subscribers in an EventHandlers list,
// which refuses a second subscriber equal to one already in it, so equality decides what counts
// as "the same subscriber" for registering and deregistering.
template <typename... Args>
class EventHandlerBase
{
public:
    virtual ~EventHandlerBase() = default;

    // Handles one event; the handler gets its own copy of the event's values.
    virtual void Handle(Args... args) = 0;

    // Whether the other handler stands for the same subscriber as this one.
    virtual bool IsEqual(const EventHandlerBase& other) const = 0;
};
