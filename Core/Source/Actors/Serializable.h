#pragma once

#include "Actors/Message.h"
#include "Actors/MessageTypeRegistry.h"

#include <cstdint>

// A message that can cross a process boundary. Concrete classes also derive from a
// protobuf-lite message class, which holds their content.
class Serializable : public Message
{};

// Base of a concrete serializable message class with its 16-bit type id. Every program that
// uses the class registers it with the MessageTypeRegistry once, during static initialisation.
template <typename MessageClass, std::int16_t Id>
class SerializableMessage : public Serializable
{
public:
    static constexpr std::int16_t TypeId = Id;

    SerializableMessage() { static_cast<void>(s_registered); }

    virtual std::int16_t GetTypeId() const { return Id; }

private:
    static inline const bool s_registered =
        (MessageTypeRegistry::RegisterType<MessageClass>(Id), true);
};
