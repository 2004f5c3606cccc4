#pragma once

#include "Actors/Message.h"
#include "Common/Buffers/MutableBuffer.h"

#include <cstdint>
#include <memory>

class Serializable;

// Turns serializable messages into bytes and back for a transport.
class MessageSerializer
{
public:
    virtual ~MessageSerializer() = default;

    // The encoded message, or null when it cannot be encoded.
    virtual std::unique_ptr<MutableBuffer> Serialize(const Serializable* message) = 0;

    // A new message of the type decoded from the bytes, or null when the type is unknown or the
    // bytes are not a valid encoding of it. Never throws for bad input.
    virtual std::unique_ptr<Message> Deserialize(std::int16_t typeId, const void* bytes,
                                                 std::int32_t length) = 0;
};
