#pragma once

#include "Actors/MessageSerializer.h"
#include "Common/Log/Logger.h"

// Encodes serializable messages whose content is a protobuf-lite message (ProtoMessage). Stateless;
// thread-safe.
class ProtoBufSerializer : public MessageSerializer, public Logger
{
public:
    ProtoBufSerializer();

    // A buffer of exactly the encoded size; null (logged "Not a proto buf message." at error
    // level) for a null message or one that is not a protobuf-lite message.
    std::unique_ptr<MutableBuffer> Serialize(const Serializable* message) override;

    // Null, logged at error level, when the id is unknown, the type is not a protobuf-lite
    // message, the bytes do not parse, or the parsed message refuses delivery
    // (Serializable::AcceptParsedContent: by default, one lacking a required field): a message
    // that fails to parse is never delivered.
    std::unique_ptr<Message> Deserialize(std::int16_t typeId, const void* bytes,
                                         std::int32_t length) override;
};
