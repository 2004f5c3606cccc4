/*
 * Decodes the fixed frame header, copies frames deeply and wipes bodies that hold a secret.
 * ParseHeader has to succeed before a reader sizes its buffers from optionLength and bodyLength.
 * CopyTo uses the same two lengths to bound what a clone receives.
 */
#include "Actors/TcpTransport/TcpMessage.h"

#include "Actors/MessageTypeRegistry.h"
#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/WipeMemory.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>

namespace TcpMessageLocal {

std::unique_ptr<MutableBuffer> CopyBuffer(const MutableBuffer* source, std::uint64_t length)
{
    if (source == nullptr || length == 0)
    {
        return nullptr;
    }
    // A compressed body sits in a buffer of its original size, so the length decides: 300 valid
    // bytes in a buffer of 1000 give a copy of 300. The minimum keeps a length beyond the buffer
    // from reading past its end.
    return std::make_unique<MutableBuffer>(
        MemRange(source->GetBegin(), std::min<std::uint64_t>(length, source->GetSize())));
}

} // namespace TcpMessageLocal

bool TcpMessage::ParseHeader()
{
    messageType = boost::endian::load_big_s16(headerBytes.data());
    const std::uint16_t headerLength = boost::endian::load_big_u16(headerBytes.data() + 2);
    bodyLength = boost::endian::load_big_u32(headerBytes.data() + 4);

    // The first failing check wins: a frame is counted under one kind only.
    if (bodyLength == 0)
    {
        FrameErrorCounters::Count(FrameError::NoBody);
        return false;
    }
    if (headerLength < TcpHeaderLength)
    {
        FrameErrorCounters::Count(FrameError::HeaderTooShort);
        return false;
    }
    if (!MessageTypeRegistry::IsRegistered(messageType))
    {
        FrameErrorCounters::Count(FrameError::InvalidMessageType);
        return false;
    }
    if (bodyLength > MaxTcpBodyLength)
    {
        FrameErrorCounters::Count(FrameError::BodyTooLong);
        return false;
    }
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Trace))
    {
        log.Log(LogLevel::Trace, "Received TCP message with length: ", bodyLength);
    }
    // Cannot wrap, as headerLength is at least 8 here: 20 gives 12. A refused header leaves
    // optionLength untouched, though messageType and bodyLength are already overwritten.
    optionLength = headerLength - TcpHeaderLength;
    return true;
}

TcpMessage::~TcpMessage()
{
    // Members are destroyed after this body runs, so the buffer still exists here.
    if (bodyHoldsSecret)
    {
        WipeBody();
    }
}

void TcpMessage::WipeBody() noexcept
{
    if (bodyBuffer)
    {
        WipeMemory(bodyBuffer->GetData(), bodyBuffer->GetSize());
    }
}

void TcpMessage::CopyTo(TcpMessage& target) const
{
    target.optionBuffer = TcpMessageLocal::CopyBuffer(optionBuffer.get(), optionLength);
    target.optionLength = optionLength;
    target.bodyBuffer = TcpMessageLocal::CopyBuffer(bodyBuffer.get(), bodyLength);
    target.bodyLength = bodyLength;
    target.numericOption = numericOption;
    target.priority = priority;
    target.headerBytes = headerBytes;
    target.messageType = messageType;
    target.callTicket = callTicket;
    target.bodyHoldsSecret = bodyHoldsSecret;
}
