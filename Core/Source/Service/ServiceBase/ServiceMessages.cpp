#include "Service/ServiceBase/ServiceMessages.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <limits>

RequestMessage::RequestMessage()
    : m_createdAt(std::chrono::steady_clock::now())
{}

void RequestMessage::ParsePriority()
{
    const ServiceBaseProto::RequestMsg& envelope = GetContent();
    if (!envelope.has_priority())
    {
        return;
    }
    const std::int32_t value = envelope.priority();
    if (value < std::numeric_limits<MessagePriority>::min() ||
        value > std::numeric_limits<MessagePriority>::max())
    {
        THROW_EXCEPTION(InvalidArgumentException(), value);
    }
    m_priority = static_cast<MessagePriority>(value);
}

bool RequestMessage::AcceptParsedContent()
{
    if (!GetContent().IsInitialized())
    {
        return false;
    }
    ParsePriority();
    return true;
}

bool ResponseMessage::AcceptParsedContent()
{
    ServiceBaseProto::ResponseMsg& envelope = GetContent();
    if (envelope.IsInitialized())
    {
        return true;
    }
    if (!envelope.has_error() || envelope.error().has_type())
    {
        return false;
    }
    // Whether the type is the only gap: the check with a type present, which is then taken out
    // again (a value kept among the unknown fields stays there untouched).
    envelope.mutable_error()->set_type(ServiceBaseProto::Unspecified);
    const bool onlyTheType = envelope.IsInitialized();
    envelope.mutable_error()->clear_type();
    return onlyTheType;
}
