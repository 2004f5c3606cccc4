#include "Actors/ProtoBufSerializer.h"

#include "Actors/MessageTypeRegistry.h"
#include "Actors/Serializable.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <google/protobuf/message_lite.h>

#include <exception>
#include <string>

ProtoBufSerializer::ProtoBufSerializer()
    : Logger("ProtoBufSerializer")
{}

std::unique_ptr<MutableBuffer> ProtoBufSerializer::Serialize(const Serializable* message)
{
    const google::protobuf::MessageLite* proto =
        message == nullptr ? nullptr : message->GetProtoContent();
    if (proto == nullptr)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Not a proto buf message.");
        }
        return nullptr;
    }
    const std::size_t size = proto->ByteSizeLong();
    auto buffer = std::make_unique<MutableBuffer>();
    if (size > 0)
    {
        buffer->SetBufferSize(size);
        proto->SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(buffer->GetData()));
    }
    return buffer;
}

std::unique_ptr<Message> ProtoBufSerializer::Deserialize(std::int16_t typeId, const void* bytes,
                                                         std::int32_t length)
{
    std::unique_ptr<Message> message = MessageTypeRegistry::Create(typeId);
    if (!message)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "No message with type id: ", typeId, " found");
        }
        return nullptr;
    }
    auto* serializable = dynamic_cast<Serializable*>(message.get());
    google::protobuf::MessageLite* proto =
        serializable == nullptr ? nullptr : serializable->GetProtoContent();
    if (proto == nullptr)
    {
        return nullptr;
    }
    // Parsed partially: the message class decides about missing required fields (a response
    // with an error type this client does not know is still delivered, see
    // Serializable::AcceptParsedContent).
    bool parsed = length >= 0 && (bytes != nullptr || length == 0) &&
                  proto->ParsePartialFromArray(bytes, length);
    std::string reason;
    if (parsed)
    {
        try
        {
            parsed = serializable->AcceptParsedContent();
        }
        catch (const std::exception&)
        {
            parsed = false;
            reason = CurrentExceptionToString(": ", ExceptionDetails::Brief);
        }
    }
    if (!parsed)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Received a message, that cannot be parsed", reason, ".");
        }
        return nullptr;
    }
    return message;
}
