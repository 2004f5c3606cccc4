#pragma once

#include "Actors/Message.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

// The process-wide table from the 16-bit type id of a serializable message to the factory that
// makes an empty message of that type. Filled by static initialisers of the message classes,
// read by the transports; thread-safe.
class MessageTypeRegistry
{
public:
    using TypeId = std::int16_t;
    using Factory = std::function<std::unique_ptr<Message>()>;

    // Enters the factory of MessageClass under the id; a later registration of the same id
    // replaces the earlier factory.
    template <typename MessageClass>
    static void RegisterType(TypeId typeId)
    {
        Register(typeId, [] { return std::unique_ptr<Message>(std::make_unique<MessageClass>()); });
    }

    static void Register(TypeId typeId, Factory factory);

    // A new, empty message of the type, or null (logged at error level as
    // "TypeID <id> is not registered.") when the id is unknown.
    static std::unique_ptr<Message> Create(TypeId typeId);

    // True when a factory is entered under the id. Logs nothing: the frame checks of a transport
    // ask it for every received frame and count the refusals themselves.
    static bool IsRegistered(TypeId typeId);

private:
    struct Table
    {
        std::shared_mutex lock;
        std::map<TypeId, Factory> factories;
    };
    static Table& GetTable();
};
