/*
 * Builds and reads the frames that carry actor messages, with the sender and target texts packed
 * as tagged items in the option area. MakeTcpActorMessage serializes a message and fills the
 * fields; PrepareToSend then sizes the option area, writes the header and lays out the items.
 * ParseOptions walks the same layout on a received frame and restores the fields, counting a
 * refusal under its error. Writer and parser share the item constants, so a change of layout has
 * to be made on both sides.
 */
#include "Actors/TcpTransport/TcpActorMessage.h"

#include "Actors/MessageSerializer.h"
#include "Actors/Serializable.h"
#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "DevSupport/DebugPointManager.h"

#include <boost/endian/conversion.hpp>

#include <cstring>

namespace TcpActorMessageLocal {

enum OptionKind : std::uint8_t
{
    SenderAddressKind = 1,
    TargetPathKind = 2,
    NumericOptionKind = 3,
};

constexpr std::uint64_t textItemHead = 4;
constexpr std::uint64_t numericItemLength = 6;

// An empty text takes no bytes, not even a head, which matches WriteTextItem leaving it out. "abc"
// takes 4 + 3 = 7 bytes.
std::uint64_t TextItemLength(const std::string& text)
{
    return text.empty() ? 0 : textItemHead + text.size();
}

std::uint8_t* WriteTextItem(std::uint8_t* position, OptionKind kind, const std::string& text)
{
    if (text.empty())
    {
        return position;
    }
    position[0] = kind;
    position[1] = 0;
    // The stored length includes the 4-byte head, so "abc" goes out with 7 and ParseOptions
    // subtracts the head again.
    boost::endian::store_big_u16(position + 2, static_cast<std::uint16_t>(TextItemLength(text)));
    std::memcpy(position + textItemHead, text.data(), text.size());
    return position + TextItemLength(text);
}

bool Refuse(FrameError error)
{
    FrameErrorCounters::Count(error);
    return false;
}

} // namespace TcpActorMessageLocal

std::unique_ptr<TcpMessage> TcpActorMessage::Clone() const
{
    auto copy = std::make_unique<TcpActorMessage>();
    CopyTo(*copy);
    // These two fields belong to this class, so the inherited CopyTo cannot know them; a field
    // added here needs its own line.
    copy->senderAddress = senderAddress;
    copy->targetPath = targetPath;
    return copy;
}

void TcpActorMessage::PrepareToSend()
{
    using namespace TcpActorMessageLocal;
    const std::uint64_t rawLength = TextItemLength(senderAddress) + TextItemLength(targetPath) +
                                    (numericOption != 0 ? numericItemLength : 0);
    // Rounds up to a multiple of 4: 7 bytes give (7 + 3) / 4 * 4 = 8, and 8 stays 8. It must come
    // before WriteHeader, which puts optionLength into the header.
    optionLength = (rawLength + 3) / 4 * 4;
    WriteHeader();
    if (optionLength == 0)
    {
        return;
    }
    optionBuffer = std::make_unique<MutableBuffer>(optionLength);
    auto* const begin = reinterpret_cast<std::uint8_t*>(optionBuffer->GetData());
    std::uint8_t* position = WriteTextItem(begin, SenderAddressKind, senderAddress);
    position = WriteTextItem(position, TargetPathKind, targetPath);
    if (numericOption != 0)
    {
        position[0] = NumericOptionKind;
        position[1] = 1;
        boost::endian::store_big_u32(position + 2, static_cast<std::uint32_t>(numericOption));
        position += numericItemLength;
    }
    // Clears the 0 to 3 bytes that rounding added. Zero is no item kind, so ParseOptions takes the
    // first of them as the end of the items.
    std::memset(position, 0, static_cast<std::size_t>(begin + optionLength - position));
}

void TcpActorMessage::WriteHeader()
{
    boost::endian::store_big_s16(headerBytes.data(), messageType);
    boost::endian::store_big_u16(headerBytes.data() + 2,
                                 static_cast<std::uint16_t>(optionLength + TcpHeaderLength));
    boost::endian::store_big_u32(headerBytes.data() + 4, static_cast<std::uint32_t>(bodyLength));
    if (IsDebugConditionSet("WrongTotalHeaderLength"))
    {
        // With optionLength 24 the header length 32 is stored as 00 20, which reads as 0x2000
        // here; one less is 0x1FFF, so FF 1F goes out.
        const std::uint16_t stored = boost::endian::load_little_u16(headerBytes.data() + 2);
        boost::endian::store_little_u16(headerBytes.data() + 2,
                                        static_cast<std::uint16_t>(stored - 1));
    }
}

bool TcpActorMessage::ParseOptions()
{
    using namespace TcpActorMessageLocal;
    if (optionLength == 0)
    {
        return true;
    }
    if (!optionBuffer || optionBuffer->GetSize() < optionLength)
    {
        return Refuse(FrameError::InvalidHeaderLength);
    }
    const auto* const area = reinterpret_cast<const std::uint8_t*>(optionBuffer->GetBegin());
    const std::uint64_t end = optionLength;
    std::uint64_t position = 0;
    for (;;)
    {
        // The read stays inside the area: it is not empty, an item is checked against the bytes
        // left before position moves past it, and reaching the end returns.
        const std::uint8_t kind = area[position];
        const std::uint64_t left = end - position;
        if (kind == SenderAddressKind || kind == TargetPathKind)
        {
            if (left < textItemHead)
            {
                return Refuse(FrameError::InvalidHeaderLength);
            }
            const std::uint16_t length = boost::endian::load_big_u16(area + position + 2);
            // A length of 4 would mean an empty text, which the writer never emits. A length
            // beyond the whole area is a bad item, while one that only exceeds the bytes left
            // counts as a bad header length.
            if (length <= textItemHead || length > optionLength)
            {
                return Refuse(FrameError::InvalidOptHeader);
            }
            if (length > left)
            {
                return Refuse(FrameError::InvalidHeaderLength);
            }
            std::string text(reinterpret_cast<const char*>(area + position + textItemHead),
                             length - textItemHead);
            (kind == SenderAddressKind ? senderAddress : targetPath) = std::move(text);
            position += length;
        }
        else if (kind == NumericOptionKind)
        {
            if (left < 2)
            {
                return Refuse(FrameError::InvalidHeaderLength);
            }
            const std::uint8_t flag = area[position + 1];
            if (flag > 1)
            {
                return Refuse(FrameError::InvalidOptHeader);
            }
            if (left < numericItemLength)
            {
                return Refuse(FrameError::InvalidHeaderLength);
            }
            // Flag 0 means no value, yet the item still fills its 6 bytes, so position moves on
            // equally in both cases.
            numericOption = flag == 1 ? boost::endian::load_big_u32(area + position + 2) : 0;
            position += numericItemLength;
        }
        else
        {
            // An end item: the rest of the area is padding.
            return true;
        }
        if (position == end)
        {
            return true;
        }
    }
}

std::unique_ptr<TcpMessage> TcpActorMessageFactory::Create()
{
    return std::make_unique<TcpActorMessage>();
}

std::unique_ptr<TcpActorMessage> MakeTcpActorMessage(MessageSerializer& serializer,
                                                     const Message* message,
                                                     const std::string& senderAddress,
                                                     const std::string& targetPath)
{
    // The cast of a null pointer gives null, so this one check covers a null message as well as
    // one of another type.
    const auto* serializable = dynamic_cast<const Serializable*>(message);
    if (serializable == nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<MutableBuffer> body = serializer.Serialize(serializable);
    if (!body)
    {
        return nullptr;
    }
    auto frame = std::make_unique<TcpActorMessage>();
    frame->messageType = serializable->GetTypeId();
    frame->priority = serializable->GetPriority();
    frame->senderAddress = senderAddress;
    frame->targetPath = targetPath;
    // The size has to be read before the next line moves the buffer away.
    frame->bodyLength = body->GetSize();
    frame->bodyBuffer = std::move(body);
    frame->bodyHoldsSecret = serializable->HoldsSecret();
    return frame;
}
