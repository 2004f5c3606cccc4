#pragma once

#include "Actors/Message.h"

#include <string>

// Told to the reference of a remote actor, makes the reference reach that actor at another
// address (a new host, connected afresh) instead of being sent anywhere. The rendezvous proxy
// sends it when the address it registered changes.
class RecycleHostAddressMessage : public Message
{
public:
    static constexpr const char* TypeName = "$$$RecycleHostAddressMessage";

    explicit RecycleHostAddressMessage(std::string address)
        : address(std::move(address))
    {}

    std::string GetTypeName() const override { return TypeName; }

    // The new address of the actor, an "actor.tcp" URI text.
    const std::string address;
};
