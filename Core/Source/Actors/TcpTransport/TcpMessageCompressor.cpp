#include "Actors/TcpTransport/TcpMessageCompressor.h"

#include "Actors/TcpTransport/TcpMessage.h"
#include "Common/Buffers/MutableBuffer.h"

#include <utility>

TcpMessageCompressor::TcpMessageCompressor(std::unique_ptr<BufferCompressor> codec, bool enabled)
    : codec(std::move(codec))
    , enabled(enabled)
{}

bool TcpMessageCompressor::Compress(TcpMessage& message)
{
    if (!enabled.load(std::memory_order_relaxed))
    {
        return false;
    }
    const std::uint64_t length = message.bodyLength;
    totalBytesOut.fetch_add(length, std::memory_order_relaxed);
    // The codec reads length 0 as "the whole buffer". A secret stays in the one buffer that is
    // wiped: its compressed form would be a second copy.
    if (length == 0 || !message.bodyBuffer || message.bodyHoldsSecret)
    {
        return false;
    }
    // As large as the body: a body that would not shrink costs one failed attempt.
    auto compressed = std::make_unique<MutableBuffer>(length);
    const MemRange result = codec->Compress(*message.bodyBuffer, *compressed, length);
    const std::uint64_t compressedLength = result.GetSize();
    if (compressedLength == 0 || compressedLength >= length)
    {
        return false;
    }
    compressedBytesOut.fetch_add(compressedLength, std::memory_order_relaxed);
    uncompressedBytesOut.fetch_add(length, std::memory_order_relaxed);
    // The buffer keeps its size: only bodyLength bytes are sent, and shrinking would copy.
    message.bodyBuffer = std::move(compressed);
    message.bodyLength = compressedLength;
    message.numericOption = length;
    return true;
}

bool TcpMessageCompressor::Decompress(TcpMessage& message)
{
    const std::uint64_t expanded = message.numericOption;
    const std::uint64_t length = message.bodyLength;
    if (expanded == 0)
    {
        totalBytesIn.fetch_add(length, std::memory_order_relaxed);
        return true;
    }
    if (expanded > MaxTcpBodyLength || length == 0 || !message.bodyBuffer ||
        message.bodyBuffer->GetSize() < length)
    {
        return false;
    }
    auto body = std::make_unique<MutableBuffer>(expanded);
    const MemRange result = codec->Decompress(*message.bodyBuffer, *body, length);
    if (result.GetSize() != expanded)
    {
        return false;
    }
    totalBytesIn.fetch_add(expanded, std::memory_order_relaxed);
    compressedBytesIn.fetch_add(length, std::memory_order_relaxed);
    uncompressedBytesIn.fetch_add(expanded, std::memory_order_relaxed);
    message.bodyBuffer = std::move(body);
    message.bodyLength = expanded;
    message.numericOption = 0;
    return true;
}
