/*
 * Gives the request and response messages their behaviour around the protobuf envelope: wiping
 * secrets, taking over the priority, and judging whether decoded content can be delivered. A
 * response that cannot be accepted may still yield its request id, from which FromUnreadable
 * builds a substitute answer that carries the reason for the failure.
 */
#include "Service/ServiceBase/ServiceMessages.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/WipeMemory.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <limits>
#include <optional>

RequestMessage::RequestMessage()
    : m_createdAt(std::chrono::steady_clock::now())
{}

RequestMessage::~RequestMessage()
{
    // A destructor's body runs before members and bases are destroyed, so the pointer list and the
    // envelope it points into still exist.
    WipeSecretFields();
}

void RequestMessage::AddSecretField(std::string* field)
{
    // Only the address is kept, without a check for duplicates; a field added twice is just zeroed
    // twice.
    m_secretFields.push_back(field);
}

void RequestMessage::WipeSecretFields() noexcept
{
    for (std::string* field : m_secretFields)
    {
        // The pointers stay in the list, so HoldsSecret remains true after a wipe and the
        // destructor wipes again.
        WipeMemory(*field);
    }
}

void RequestMessage::ParsePriority()
{
    const ServiceBaseProto::RequestMsg& envelope = GetContent();
    if (!envelope.has_priority())
    {
        // A priority given earlier through SetPriority survives.
        return;
    }
    // The range is checked on the full 32-bit value, because narrowing first would turn 200 into
    // -56 and hide the error.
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
    // Runs only for a complete envelope; a priority out of range leaves as an exception, not as
    // false.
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
    // With no error, or with a type already present, the gap must lie elsewhere.
    if (!envelope.has_error() || envelope.error().has_type())
    {
        return false;
    }
    // Whether the type is the only gap: the check with a type present, which is then taken out
    // again (a value kept among the unknown fields stays there untouched).
    envelope.mutable_error()->set_type(ServiceBaseProto::Unspecified);
    // Taken before the type is cleared, since clearing makes the envelope incomplete again; it is
    // false when another required field is missing too.
    const bool onlyTheType = envelope.IsInitialized();
    envelope.mutable_error()->clear_type();
    return onlyTheType;
}

namespace ServiceMessagesLocal {

// The request id of an envelope read field by field up to the first damage; the last one read
// wins, as in a full parse.
std::optional<std::uint64_t> ReadRequestId(const void* bytes, std::size_t length)
{
    using google::protobuf::internal::WireFormatLite;
    // CodedInputStream takes its size as an int, so a longer buffer cannot be described to it.
    if (bytes == nullptr || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    {
        return std::nullopt;
    }
    google::protobuf::io::CodedInputStream input(static_cast<const std::uint8_t*>(bytes),
                                                 static_cast<int>(length));
    std::optional<std::uint64_t> requestId;
    // ReadTag gives 0 at the end of the input and on an unreadable tag, which ends the loop either
    // way.
    while (const std::uint32_t tag = input.ReadTag())
    {
        // The tag holds number and wire type together, so the same field number with another wire
        // type is skipped like a foreign field.
        if (tag == WireFormatLite::MakeTag(ServiceBaseProto::ResponseMsg::kRequestIdFieldNumber,
                                           WireFormatLite::WIRETYPE_VARINT))
        {
            std::uint64_t value = 0;
            if (!input.ReadVarint64(&value))
            {
                // An id read before the damage is still returned.
                break;
            }
            requestId = value;
        }
        else if (!WireFormatLite::SkipField(&input, tag))
        {
            break;
        }
    }
    return requestId;
}

} // namespace ServiceMessagesLocal

std::unique_ptr<ResponseMessage> ResponseMessage::FromUnreadable(const void* bytes,
                                                                 std::size_t length)
{
    const std::optional<std::uint64_t> requestId =
        ServiceMessagesLocal::ReadRequestId(bytes, length);
    if (!requestId)
    {
        // Without an id the answer could not be matched to a call.
        return nullptr;
    }
    auto answer = std::make_unique<ResponseMessage>();
    // Parsed again only to choose the reason: a partial parse tolerates missing required fields,
    // so success means the bytes were well formed. The cast cannot overflow, as ReadRequestId
    // yields no id for a length above the int range.
    const bool parses = answer->GetContent().ParsePartialFromArray(bytes, static_cast<int>(length));
    std::string reason = parses ? "a field it needs is missing" : "it is cut short or malformed";
    // Drops whatever the parse left behind, so that no half-read field reaches the caller.
    answer->GetContent().Clear();
    answer->GetContent().set_request_id(*requestId);
    answer->SetTransportFailure(
        "The answer of the Zeltorane Filespaces service could not be read: " + reason);
    return answer;
}
