#pragma once

#include "Actors/Message.h"
#include "Actors/MessageTypeRegistry.h"

#include <cstdint>

namespace google::protobuf {
class MessageLite;
}

// A message that can cross a process boundary. Its content, when it has one, is a protobuf-lite
// message, which the serializer encodes.
class Serializable : public Message
{
public:
    // The protobuf-lite content, or null when the message has none.
    virtual google::protobuf::MessageLite* GetProtoContent() { return nullptr; }
    virtual const google::protobuf::MessageLite* GetProtoContent() const { return nullptr; }

    // Asked by a serializer once the bytes are parsed into the content, which may then lack
    // required fields: whether the message may be delivered. By default only when the content
    // has every required field. A message class overrides it to accept a gap it knows how to
    // handle, or to take values out of its content; it may throw to refuse with a reason.
    virtual bool AcceptParsedContent();

    // Whether the content carries a secret (a login token): a transport then wipes the bytes it
    // encodes the message into once it lets them go.
    virtual bool HoldsSecret() const { return false; }

    // The 16-bit type id under which the message class is registered; a transport writes it
    // into the frame so that the receiver knows what to create.
    virtual std::int16_t GetTypeId() const = 0;
};

// Base of a concrete serializable message class with its 16-bit type id. Every program that
// uses the class registers it with the MessageTypeRegistry once, during static initialisation:
// a program that constructs the class does so by itself; the header of a class that a program
// may only receive adds ZT_REGISTER_SERIALIZABLE_MESSAGE(Class) after it.
template <typename MessageClass, std::int16_t Id>
class SerializableMessage : public Serializable
{
public:
    static constexpr std::int16_t TypeId = Id;

    SerializableMessage() { static_cast<void>(s_registered); }

    // True once the class is registered; registers it first if needed.
    static bool EnsureRegistered() { return s_registered; }

    std::int16_t GetTypeId() const override { return Id; }

private:
    static inline const bool s_registered =
        (MessageTypeRegistry::RegisterType<MessageClass>(Id), true);
};

// A serializable message whose content is the protobuf-lite message Proto. (The generated
// protobuf classes are final, so the content is held rather than inherited.)
template <typename MessageClass, typename Proto, std::int16_t Id>
class ProtoMessage : public SerializableMessage<MessageClass, Id>
{
public:
    Proto& GetContent() { return m_content; }
    const Proto& GetContent() const { return m_content; }

    google::protobuf::MessageLite* GetProtoContent() override { return &m_content; }
    const google::protobuf::MessageLite* GetProtoContent() const override { return &m_content; }

private:
    Proto m_content;
};

#define ZT_SERIALIZABLE_CONCAT_INNER(a, b) a##b
#define ZT_SERIALIZABLE_CONCAT(a, b) ZT_SERIALIZABLE_CONCAT_INNER(a, b)

// Registers the class at start-up in every program with a source file that includes the header
// using this (each such file runs the one-time registration of the class).
#define ZT_REGISTER_SERIALIZABLE_MESSAGE(...)                                                      \
    [[maybe_unused]] static const bool ZT_SERIALIZABLE_CONCAT(                                     \
        ztSerializableRegistered, __COUNTER__) = __VA_ARGS__::EnsureRegistered()
